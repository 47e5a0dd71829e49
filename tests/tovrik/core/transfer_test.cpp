// Transfers between two engines on loopback.
#include "engine_harness.hpp"
#include "fake_peers.hpp"
#include "log_lines.hpp"

#include "p2p/crypto/random.hpp"
#include "p2p/peerstore/peerstore.hpp"

#include <gtest/gtest.h>

using namespace tovrik;
using namespace tovrik::testing;
namespace fs = std::filesystem;

namespace {

std::string random_content(std::size_t size) { return p2p::to_string(p2p::crypto::random_bytes(size)); }

// The engine's store holds no block and its ledger no hold: nothing of past transfers is kept.
bool blocks_released(PeerEngine& engine) {
  return engine.node()->block_store()->count() == 0 && engine.transfer_manager()->block_ledger().held_blocks() == 0;
}

}  // namespace

TEST(Transfer, FilesArriveByteIdenticalWithRecordsAndEventsOnBothSides) {
  with_two_engines([](TestEngine& a, TestEngine& b) -> Task<void> {
    auto sent_started = a->on_event(EventType::TransferStarted);
    auto sent_completed = a->on_event(EventType::TransferCompleted);
    auto got_started = b->on_event(EventType::TransferStarted);
    auto got_completed = b->on_event(EventType::TransferCompleted);
    // Sizes around the 256 KiB chunk: none, tiny, exactly one chunk, several levels of leaves.
    const std::size_t sizes[] = {0, 10, 262144, 3 * 262144 + 7};
    for (std::size_t size : sizes) {
      std::string name = "file-" + std::to_string(size) + ".bin";
      std::string content = random_content(size);
      write_file(a.dir / name, content);

      auto sent = co_await a->send_file((a.dir / name).string(), b->get_peer_id());
      EXPECT_EQ(sent->status, TransferStatus::COMPLETED) << sent->error.value_or("");
      EXPECT_EQ(sent->file_name, name);
      EXPECT_EQ(sent->file_path, (a.dir / name).string());
      EXPECT_EQ(sent->file_size, static_cast<std::int64_t>(size));
      EXPECT_EQ(sent->sender_peer_id, a->get_peer_id());
      EXPECT_EQ(sent->receiver_peer_id, b->get_peer_id());
      EXPECT_EQ(sent->progress, 1.0);
      EXPECT_TRUE(sent->started_at && sent->completed_at);
      EXPECT_FALSE(sent->error.has_value());
      EXPECT_EQ(a->get_transfer(sent->transfer_id), sent);

      std::shared_ptr<Transfer> got;
      bool arrived = co_await eventually([&] {
        auto list = b->list_transfers();
        got = list.empty() ? nullptr : list.back();
        return got && got->file_name == name && got->status == TransferStatus::COMPLETED;
      });
      EXPECT_TRUE(arrived) << name;
      if (!arrived) co_return;
      EXPECT_NE(got->transfer_id, sent->transfer_id);
      EXPECT_EQ(got->file_path, "");
      EXPECT_EQ(got->file_size, static_cast<std::int64_t>(size));
      EXPECT_EQ(got->root_cid, sent->root_cid);
      EXPECT_EQ(got->sender_peer_id, a->get_peer_id());
      EXPECT_EQ(got->receiver_peer_id, b->get_peer_id());
      EXPECT_EQ(got->progress, 1.0);
      EXPECT_EQ(read_file(b.downloads() / name), content) << name;

      auto e1 = co_await next_event(*sent_started);
      auto e2 = co_await next_event(*sent_completed);
      auto e3 = co_await next_event(*got_started);
      auto e4 = co_await next_event(*got_completed);
      EXPECT_TRUE(e1 && e2 && e3 && e4);
      if (!(e1 && e2 && e3 && e4)) co_return;
      auto& s1 = std::get<TransferStarted>(*e1);
      EXPECT_EQ(s1.transfer_id, sent->transfer_id);
      EXPECT_EQ(s1.receiver_peer_id, b->get_peer_id());
      EXPECT_EQ(std::get<TransferCompleted>(*e2).transfer_id, sent->transfer_id);
      auto& s3 = std::get<TransferStarted>(*e3);
      EXPECT_EQ(s3.transfer_id, got->transfer_id);
      EXPECT_EQ(s3.file_name, name);
      EXPECT_EQ(s3.sender_peer_id, a->get_peer_id());
      EXPECT_EQ(std::get<TransferCompleted>(*e4).file_name, name);
    }
    EXPECT_EQ(names_in(b.downloads()).size(), std::size(sizes));  // no temporary file is left
    bool released = co_await eventually([&] { return blocks_released(*a.engine) && blocks_released(*b.engine); });
    EXPECT_TRUE(released);
  });
}

TEST(Transfer, ASecondFileOfTheSameNameReplacesTheFirst) {
  with_two_engines([](TestEngine& a, TestEngine& b) -> Task<void> {
    write_file(b.downloads() / "notes.txt", "an older and longer text than the new one");
    fs::create_directories(a.dir / "sub");
    write_file(a.dir / "sub" / "notes.txt", "new text");
    auto sent = co_await a->send_file((a.dir / "sub" / "notes.txt").string(), b->get_peer_id());
    EXPECT_EQ(sent->status, TransferStatus::COMPLETED);
    EXPECT_EQ(sent->file_name, "notes.txt");
    bool replaced = co_await eventually([&] { return read_file(b.downloads() / "notes.txt") == "new text"; });
    EXPECT_TRUE(replaced);
  });
}

TEST(Transfer, TheReceiverFetchesFromTheSendersAddressOnTheIpItsConnectionRunsOver) {
  LogLines logs;
  with_two_engines([&logs](TestEngine& a, TestEngine& b) -> Task<void> {
    // The sender's list at the receiver starts with an address on another IP (as a list may
    // start with a loopback address that reaches the sender only from its own machine).
    auto& store = b->node()->host()->peerstore();
    const auto sender = p2p::crypto::PeerId::parse(a->get_peer_id());
    bool identified = co_await eventually([&] { return !store.addrs(sender).empty(); });
    EXPECT_TRUE(identified);
    const auto known = store.addrs(sender);
    store.add_addrs(sender, known, std::chrono::seconds(0));
    store.add_addrs(sender, {p2p::Multiaddr::parse("/ip4/127.0.0.2/tcp/9")}, std::chrono::hours(1));
    store.add_addrs(sender, known, std::chrono::hours(1));

    write_file(a.dir / "where.txt", "from here");
    auto sent = co_await a->send_file((a.dir / "where.txt").string(), b->get_peer_id());
    EXPECT_EQ(sent->status, TransferStatus::COMPLETED);
    bool logged = co_await eventually([&] { return logs.has("Using sender address for bitswap: "); });
    EXPECT_TRUE(logged);
    auto lines = logs.containing("Using sender address for bitswap: ");
    if (lines.empty()) co_return;
    EXPECT_NE(lines.front().find("/ip4/127.0.0.1/tcp/"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("/p2p/" + a->get_peer_id()), std::string::npos) << lines.front();
  });
}

TEST(Transfer, SendsThatCannotStartFailWithTheirReason) {
  with_two_engines([](TestEngine& a, TestEngine& b) -> Task<void> {
    write_file(a.dir / "here.txt", "x");
    struct Case {
      std::string path;
      std::string target;
    };
    const Case cases[] = {
        {(a.dir / "missing.txt").string(), b->get_peer_id()},                 // no such file
        {(a.dir / "here.txt").string(), "not-a-peer-id"},                      // malformed peer ID
        {(a.dir / "here.txt").string(), p2p::crypto::PeerId::random().to_base58()},  // nobody there
    };
    auto failed = a->on_event(EventType::TransferFailed);
    for (const auto& c : cases) {
      auto sent = co_await a->send_file(c.path, c.target);
      EXPECT_EQ(sent->status, TransferStatus::FAILED) << c.path << " " << c.target;
      EXPECT_TRUE(sent->error && !sent->error->empty());
      auto event = co_await next_event(*failed);
      EXPECT_TRUE(event.has_value());
      if (event) {
        EXPECT_EQ(std::get<TransferFailed>(*event).transfer_id, sent->transfer_id);
        EXPECT_EQ(std::get<TransferFailed>(*event).error, sent->error.value_or(""));
      }
    }
    EXPECT_TRUE(b->list_transfers().empty());
    EXPECT_TRUE(blocks_released(*a.engine));
  });
}

TEST(Transfer, AReceiverThatCannotWriteFailsWhileTheSenderCompletesWithAWarning) {
  LogLines logs;
  with_two_engines([&](TestEngine& a, TestEngine& b) -> Task<void> {
    // The download directory is gone and a plain file stands in its place.
    fs::remove_all(b.downloads());
    write_file(b.downloads(), "in the way");
    write_file(a.dir / "f.bin", random_content(1000));
    auto got_failed = b->on_event(EventType::TransferFailed);
    auto sent = co_await a->send_file((a.dir / "f.bin").string(), b->get_peer_id());
    EXPECT_EQ(sent->status, TransferStatus::COMPLETED);
    EXPECT_EQ(sent->error.value_or("").rfind("Did not receive confirmation, assuming transfer completed: ", 0), 0u)
        << sent->error.value_or("");
    EXPECT_TRUE(logs.has("Did not receive confirmation, assuming transfer completed: "));
    auto event = co_await next_event(*got_failed);
    EXPECT_TRUE(event.has_value());
    auto got = b->list_transfers();
    EXPECT_EQ(got.size(), 1u);
    if (got.size() == 1 && event) {
      EXPECT_EQ(got[0]->status, TransferStatus::FAILED);
      EXPECT_EQ(std::get<TransferFailed>(*event).transfer_id, got[0]->transfer_id);
    }
    EXPECT_TRUE(logs.has("Incoming transfer failed: "));
    bool released = co_await eventually([&] { return blocks_released(*a.engine) && blocks_released(*b.engine); });
    EXPECT_TRUE(released);
  });
}
