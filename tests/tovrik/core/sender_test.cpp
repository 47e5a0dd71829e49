// The sending side against receivers that answer by script, and cancellation.
#include "engine_harness.hpp"
#include "fake_peers.hpp"
#include "log_lines.hpp"

#include "tovrik/core/engine_service_impl.hpp"

#include <gtest/gtest.h>

using namespace tovrik;
using namespace tovrik::testing;

namespace {

// Runs `body` with one started engine connected to a fake receiver answering by `script`.
void with_fake_receiver(FakeReceiver::Script script,
                        std::function<Task<void>(TestEngine& engine, FakeReceiver& fake)> body) {
  p2p::async::run([](FakeReceiver::Script script, std::function<Task<void>(TestEngine&, FakeReceiver&)> body)
                      -> Task<void> {
    auto ex = co_await p2p::async::current_executor();
    TestEngine engine(ex);
    std::unique_ptr<FakeReceiver> fake;
    p2p::async::TaskGroup group(ex);
    co_await engine->start();
    std::exception_ptr failure;
    try {
      fake = co_await FakeReceiver::start(group, std::move(script));
      co_await engine->connect_peer(fake->addr());
      co_await body(engine, *fake);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await engine->stop();
    group.cancel();
    co_await group.join();
    if (failure) std::rethrow_exception(failure);
  }(std::move(script), std::move(body)));
}

Task<void> write_text(p2p::Stream& stream, std::string text) { co_await stream.write(p2p::as_bytes(text)); }

}  // namespace

TEST(Sender, ARejectedTransferFails) {
  auto script = [](p2p::Stream& stream) -> Task<void> { co_await write_text(stream, "REJECT"); };
  with_fake_receiver(script, [](TestEngine& engine, FakeReceiver& fake) -> Task<void> {
    write_file(engine.dir / "r.txt", "refused");
    auto failed = engine->on_event(EventType::TransferFailed);
    auto sent = co_await engine->send_file((engine.dir / "r.txt").string(), fake.peer_id());
    EXPECT_EQ(sent->status, TransferStatus::FAILED);
    EXPECT_EQ(sent->error.value_or(""), "Receiver rejected transfer");
    auto event = co_await next_event(*failed);
    EXPECT_TRUE(event && std::get<TransferFailed>(*event).error == "Receiver rejected transfer");
    // The request the receiver saw is the sender's exact bytes.
    EXPECT_EQ(fake.requests().size(), 1u);
    if (!fake.requests().empty())
      EXPECT_EQ(fake.requests()[0], request_text("r.txt", 7, sent->root_cid, engine->get_peer_id()));
    EXPECT_EQ(engine->node()->block_store()->count(), 0u);
  });
}

TEST(Sender, AReceiverThatResetsAfterAcceptingLeavesTheSenderCompletedWithAWarning) {
  LogLines logs;
  auto script = [](p2p::Stream& stream) -> Task<void> {
    co_await write_text(stream, "ACK");
    stream.reset();
  };
  with_fake_receiver(script, [&](TestEngine& engine, FakeReceiver& fake) -> Task<void> {
    write_file(engine.dir / "r.txt", "accepted");
    auto completed = engine->on_event(EventType::TransferCompleted);
    auto sent = co_await engine->send_file((engine.dir / "r.txt").string(), fake.peer_id());
    EXPECT_EQ(sent->status, TransferStatus::COMPLETED);
    EXPECT_EQ(sent->progress, 1.0);
    std::string warning = "Did not receive confirmation, assuming transfer completed: ";
    EXPECT_EQ(sent->error.value_or("").rfind(warning, 0), 0u) << sent->error.value_or("");
    EXPECT_TRUE(logs.has(warning));
    auto event = co_await next_event(*completed);
    EXPECT_TRUE(event.has_value());
  });
}

TEST(Sender, OtherRepliesAreAcceptanceAndOddConfirmationsAreLogged) {
  LogLines logs;
  // An unframed reply is whatever the sender has read by then, so "FINE" goes out only once the
  // sender took "OK" as the reply and started transferring.
  auto sender = std::make_shared<PeerEngine*>(nullptr);
  auto script = [sender](p2p::Stream& stream) -> Task<void> {
    co_await write_text(stream, "OK");
    bool started = co_await eventually([sender] {
      auto list = (*sender)->list_transfers();
      return !list.empty() && list.front()->status == TransferStatus::TRANSFERRING;
    });
    EXPECT_TRUE(started);
    co_await write_text(stream, "FINE");
  };
  with_fake_receiver(script, [&](TestEngine& engine, FakeReceiver& fake) -> Task<void> {
    *sender = engine.engine.get();
    write_file(engine.dir / "r.txt", "accepted");
    auto sent = co_await engine->send_file((engine.dir / "r.txt").string(), fake.peer_id());
    EXPECT_EQ(sent->status, TransferStatus::COMPLETED);
    EXPECT_TRUE(logs.has("Unexpected confirmation: b'FINE'"));
  });
}

TEST(Sender, ACancelledTransferReadsCancelledUntilItsFlowEnds) {
  auto release = std::make_shared<std::optional<p2p::async::Event>>();
  auto script = [release](p2p::Stream& stream) -> Task<void> {
    co_await write_text(stream, "ACK");
    release->emplace(co_await p2p::async::current_executor());
    co_await (*release)->wait();
    co_await write_text(stream, "DONE");
  };
  p2p::async::run([](FakeReceiver::Script script, std::shared_ptr<std::optional<p2p::async::Event>> release)
                      -> Task<void> {
    auto ex = co_await p2p::async::current_executor();
    TestEngine engine(ex);
    EngineService service(std::move(engine.engine));
    std::unique_ptr<FakeReceiver> fake;
    p2p::async::TaskGroup group(ex);
    co_await service.start();
    fake = co_await FakeReceiver::start(group, std::move(script));
    co_await service.connect_peer(fake->addr());
    write_file(engine.dir / "c.txt", "to cancel");

    std::optional<TransferInfo> result;
    group.spawn([](EngineService& s, std::string path, std::string to, std::optional<TransferInfo>& out) -> Task<void> {
      out = co_await s.send_file(path, to);
    }(service, (engine.dir / "c.txt").string(), fake->peer_id(), result));

    std::shared_ptr<Transfer> record;
    bool waiting = co_await eventually([&] {
      auto list = service.engine().list_transfers();
      record = list.empty() ? nullptr : list.front();
      return record && record->status == TransferStatus::TRANSFERRING && release->has_value();
    });
    EXPECT_TRUE(waiting);
    if (record) {
      EXPECT_FALSE(service.cancel_transfer("000000000000"));
      EXPECT_TRUE(service.cancel_transfer(record->transfer_id));
      EXPECT_FALSE(service.cancel_transfer(record->transfer_id));
      EXPECT_EQ(service.get_transfer(record->transfer_id)->status, "cancelled");
      EXPECT_FALSE(result.has_value());  // the send goes on
    }
    if (release->has_value()) (*release)->set();
    bool ended = co_await eventually([&] { return result.has_value(); });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(result && result->status == "completed");
    if (record) {
      EXPECT_FALSE(service.cancel_transfer(record->transfer_id));
      EXPECT_EQ(service.get_transfer(record->transfer_id)->status, "completed");
    }
    co_await service.stop();
    group.cancel();
    co_await group.join();
  }(std::move(script), release));
}
