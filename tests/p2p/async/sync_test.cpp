#include "p2p/async/channel.hpp"
#include "p2p/async/deadline.hpp"
#include "p2p/async/run.hpp"
#include "p2p/async/semaphore.hpp"
#include "p2p/async/task_group.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace p2p::async;
using namespace std::chrono_literals;

TEST(Channel, OfferDropsWhenFullAndReceiveDrains) {
  run([]() -> Task<void> {
    Channel<int> ch(co_await current_executor(), 2);
    EXPECT_TRUE(try_offer(ch, 1));
    EXPECT_TRUE(try_offer(ch, 2));
    EXPECT_FALSE(try_offer(ch, 3));
    EXPECT_EQ(co_await ch.async_receive(use_task), 1);
    EXPECT_EQ(co_await ch.async_receive(use_task), 2);
    ch.close();
    EXPECT_FALSE(try_offer(ch, 4));
    error_code ec;
    co_await ch.async_receive(asio::redirect_error(use_task, ec));
    EXPECT_TRUE(is_channel_closed(ec));
  }());
}

TEST(Semaphore, LimitsConcurrencyAndServesInOrder) {
  int active = 0, peak = 0;
  std::vector<int> order;
  run([&]() -> Task<void> {
    Semaphore sem(co_await current_executor(), 2);
    TaskGroup g(co_await current_executor());
    for (int i = 0; i < 6; ++i) {
      g.spawn([](Semaphore& s, int id, int& act, int& pk, std::vector<int>& ord) -> Task<void> {
        auto guard = co_await s.scoped();
        ord.push_back(id);
        pk = std::max(pk, ++act);
        co_await sleep_for(2ms);
        --act;
      }(sem, i, active, peak, order));
    }
    co_await g.join();
  }());
  EXPECT_EQ(peak, 2);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Semaphore, ACancelledWaiterTakesNoPermit) {
  run([]() -> Task<void> {
    Semaphore sem(co_await current_executor(), 1);
    EXPECT_TRUE(sem.try_acquire());
    EXPECT_FALSE(co_await move_on_after(2ms, sem.acquire()));
    sem.release();
    EXPECT_TRUE(sem.try_acquire());  // the permit came back, not to the waiter that gave up
  }());
}


TEST(Semaphore, APermitGivenBackGoesToTheWaiterNotToALaterCaller) {
  std::vector<std::string> order;
  run([&]() -> Task<void> {
    auto ex = co_await current_executor();
    Semaphore sem(ex, 1);
    EXPECT_TRUE(sem.try_acquire());
    TaskGroup g(ex);
    g.spawn([](Semaphore& s, std::vector<std::string>& ord) -> Task<void> {
      auto guard = co_await s.scoped();
      ord.push_back("waiter");
    }(sem, order));
    co_await sleep_for(1ms);  // the waiter is in line
    sem.release();
    // The waiter has not run yet, but the permit is already its own.
    EXPECT_FALSE(sem.try_acquire());
    auto late = co_await sem.scoped();
    order.push_back("late");
    co_await g.join();
  }());
  EXPECT_EQ(order, (std::vector<std::string>{"waiter", "late"}));
}
TEST(RWLock, ReadersShareWritersExclude) {
  std::vector<std::string> log;
  run([&]() -> Task<void> {
    RWLock lock(co_await current_executor());
    TaskGroup g(co_await current_executor());
    auto reader = [](RWLock& l, std::vector<std::string>& out, std::string name) -> Task<void> {
      auto r = co_await l.read_lock();
      out.push_back(name + " in");
      co_await sleep_for(5ms);
      out.push_back(name + " out");
    };
    auto writer = [](RWLock& l, std::vector<std::string>& out) -> Task<void> {
      co_await sleep_for(1ms);
      auto w = co_await l.write_lock();
      out.push_back("writer in");
      co_await sleep_for(5ms);
      out.push_back("writer out");
    };
    g.spawn(reader(lock, log, "r1"));
    g.spawn(reader(lock, log, "r2"));
    g.spawn(writer(lock, log));
    co_await g.join();
    // A reader after the writer waits for it; the last reader out released the gate the first took.
    g.spawn(reader(lock, log, "r3"));
    co_await g.join();
    EXPECT_EQ(lock.readers(), 0u);
  }());
  EXPECT_EQ(log, (std::vector<std::string>{"r1 in", "r2 in", "r1 out", "r2 out", "writer in", "writer out", "r3 in",
                                          "r3 out"}));
}

TEST(RWLock, ReadersQueueBehindAWriterThatHoldsTheGate) {
  std::vector<std::string> log;
  run([&]() -> Task<void> {
    RWLock lock(co_await current_executor());
    TaskGroup g(co_await current_executor());
    auto w = co_await lock.write_lock();
    for (int i = 0; i < 3; ++i) {
      g.spawn([](RWLock& l, std::vector<std::string>& out, int id) -> Task<void> {
        auto r = co_await l.read_lock();
        out.push_back("r" + std::to_string(id));
        co_await sleep_for(1ms);
      }(lock, log, i));
    }
    co_await sleep_for(2ms);
    EXPECT_TRUE(log.empty());
    w.reset();
    co_await g.join();
    EXPECT_EQ(lock.readers(), 0u);
  }());
  EXPECT_EQ(log, (std::vector<std::string>{"r0", "r1", "r2"}));
}
