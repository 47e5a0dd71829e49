#pragma once
// Semaphore, mutex and readers/writer lock for tasks on one event loop.

#include "p2p/async/asio.hpp"

#include <boost/asio/experimental/channel.hpp>
#include <utility>

namespace p2p::async {

/// A counting semaphore. Waiters are served first come, first served. Any task may release a
/// permit, not only the one that took it.
class Semaphore {
 public:
  /// Releases one permit when destroyed, unless moved from.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(Semaphore* s) : sem_(s) {}
    Guard(Guard&& o) noexcept : sem_(std::exchange(o.sem_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        reset();
        sem_ = std::exchange(o.sem_, nullptr);
      }
      return *this;
    }
    ~Guard() { reset(); }
    void reset() {
      if (sem_) std::exchange(sem_, nullptr)->release();
    }

   private:
    Semaphore* sem_ = nullptr;
  };

  // The permits are the free slots of a bounded channel: taking one sends a token, giving one
  // back receives a token, and a full channel makes the next taker wait in line.
  Semaphore(Executor ex, std::size_t permits) : tokens_(std::move(ex), permits), permits_(permits) {}

  Task<void> acquire() {
    // A free permit is taken at once: the channel has room only while nobody waits in line, and
    // an asynchronous send would still go once round the event loop.
    if (try_acquire()) co_return;
    co_await tokens_.async_send(error_code{}, use_task);
  }
  bool try_acquire() { return tokens_.try_send(error_code{}); }
  void release() {
    tokens_.try_receive([](error_code) {});
  }
  /// Takes a permit and returns a guard that gives it back.
  Task<Guard> scoped() {
    co_await acquire();
    co_return Guard(this);
  }
  std::size_t permits() const noexcept { return permits_; }

 private:
  asio::experimental::channel<void(error_code)> tokens_;
  std::size_t permits_;
};

/// A mutex for tasks: a semaphore with one permit.
class Mutex {
 public:
  using Guard = Semaphore::Guard;
  explicit Mutex(Executor ex) : sem_(std::move(ex), 1) {}
  Task<Guard> lock() { return sem_.scoped(); }
  bool try_lock() { return sem_.try_acquire(); }
  void unlock() { sem_.release(); }

 private:
  Semaphore sem_;
};

/// Readers share the lock; a writer excludes readers and other writers. The writer gate is a
/// semaphore because the last reader out releases the gate the first reader took. While a writer
/// holds the gate, the first waiting reader holds the count mutex, so later readers queue behind
/// it. Writers get no preference.
class RWLock {
 public:
  class ReadGuard {
   public:
    ReadGuard() = default;
    explicit ReadGuard(RWLock* l) : lock_(l) {}
    ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&& o) noexcept {
      if (this != &o) {
        reset();
        lock_ = std::exchange(o.lock_, nullptr);
      }
      return *this;
    }
    ~ReadGuard() { reset(); }
    void reset() {
      if (lock_) std::exchange(lock_, nullptr)->release_read();
    }

   private:
    RWLock* lock_ = nullptr;
  };
  using WriteGuard = Semaphore::Guard;

  explicit RWLock(Executor ex) : gate_(ex, 1), count_mutex_(ex) {}

  Task<ReadGuard> read_lock() {
    auto held = co_await count_mutex_.lock();
    ++readers_;
    if (readers_ == 1) {
      try {
        co_await gate_.acquire();
      } catch (...) {
        --readers_;
        throw;
      }
    }
    co_return ReadGuard(this);
  }

  Task<WriteGuard> write_lock() { return gate_.scoped(); }

  std::size_t readers() const noexcept { return readers_; }

 private:
  // Runs on the loop's one thread, and while any reader holds the lock nobody waits holding the
  // count mutex (only a reader waiting for a writer does), so leaving needs no suspension.
  void release_read() {
    if (--readers_ == 0) gate_.release();
  }

  Semaphore gate_;
  Mutex count_mutex_;
  std::size_t readers_ = 0;
};

}  // namespace p2p::async
