// The socket server against real Unix sockets: framing, ordering, misbehaving clients, the
// socket file's life and the safety rules for its path.

#include "fake_service.hpp"
#include "log_capture.hpp"
#include "raw_client.hpp"
#include "server_thread.hpp"
#include "wait_until.hpp"
#include "../ipc/stale_socket.hpp"
#include "../ipc/temp_dir.hpp"

#include "tovrik/ipc/frame.hpp"
#include "tovrik/ipc/messages.hpp"
#include "tovrik/ipc/msgpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using ipc::Array;
using ipc::Bytes;
using ipc::Map;
using ipc::Value;
using ipc::testing::leave_stale_socket;
using testing::LogCapture;
using testing::RawClient;
using testing::ServerThread;
using testing::wait_until;

std::string text(const Map& m, std::string_view key) {
  const Value* v = m.get(key);
  return v && v->is_string() ? v->as_string() : "";
}

std::string data_text(const Map& m, std::string_view key) {
  const Value* d = m.get("data");
  return d && d->is_map() ? text(d->as_map(), key) : "";
}

Bytes frame_of(const std::string& id, const std::string& action) {
  return ipc::length_prefix_pack(ipc::make_request(action, {}, id));
}

class DaemonServerTest : public ::testing::Test {
 protected:
  ipc::testing::TempDir dir;
  std::string path = dir.file("d.sock");
  fakes::FakeService service;
  LogCapture log;
};

TEST_F(DaemonServerTest, FrameArrivingOneByteAtATimeIsAnsweredOnce) {
  ServerThread server(service, path);
  RawClient client(path);
  for (std::uint8_t byte : frame_of("slow", "health")) ASSERT_TRUE(client.send(ipc::BytesView(&byte, 1)));
  ASSERT_TRUE(client.send(frame_of("next", "get_download_dir")));

  // Had the partial frame been answered early or twice, the second answer would not be "next".
  auto first = client.read_response();
  auto second = client.read_response();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(text(*first, "id"), "slow");
  EXPECT_EQ(data_text(*first, "status"), "ok");
  EXPECT_EQ(text(*second, "id"), "next");
  EXPECT_EQ(data_text(*second, "download_dir"), "/tmp/downloads");
}

TEST_F(DaemonServerTest, FramesOfOneWriteAreAnsweredInOrder) {
  ServerThread server(service, path);
  RawClient client(path);
  Bytes both = frame_of("a", "get_identity");
  Bytes second = frame_of("b", "health");
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(client.send(both));

  auto a = client.read_response();
  auto b = client.read_response();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(text(*a, "id"), "a");
  EXPECT_EQ(data_text(*a, "peer_id"), "12D3KooWSelf");
  EXPECT_EQ(text(*b, "id"), "b");
  EXPECT_EQ(data_text(*b, "status"), "ok");
}

TEST_F(DaemonServerTest, UndecodableFramesGetAnErrorAnswerAndTheConnectionGoesOn) {
  ServerThread server(service, path);
  RawClient client(path);
  const Bytes bad_payloads[] = {{}, {0xc1}, {0x01, 0x02}};  // empty, reserved byte, two values
  for (const Bytes& payload : bad_payloads) {
    ASSERT_TRUE(client.send(ipc::length_prefix_pack(payload)));
    auto r = client.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(text(*r, "id"), "");
    EXPECT_EQ(r->get("ok")->as_bool(), false);
    EXPECT_EQ(text(*r, "error").rfind("Invalid message: ", 0), 0u) << text(*r, "error");
  }
  ASSERT_TRUE(client.send(frame_of("after", "health")));
  auto r = client.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(text(*r, "id"), "after");
}

TEST_F(DaemonServerTest, ClientLeavingMidFrameGetsNoAnswer) {
  ServerThread server(service, path);
  RawClient client(path);
  Bytes frame = frame_of("half", "health");
  ASSERT_TRUE(client.send(ipc::BytesView(frame).first(frame.size() / 2)));
  client.shutdown_write();

  EXPECT_TRUE(client.ended_without_answer());
  EXPECT_TRUE(log.wait_for("Client removed: "));
  EXPECT_EQ(log.count("Client error"), 0u);
  EXPECT_TRUE(wait_until([&] { return server.server().client_count() == 0; }));
}

// Each kind of abuse ends the abusing connection only; a client connected before keeps its own.
TEST_F(DaemonServerTest, BadInputEndsOnlyItsOwnConnection) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::string logged;
  };
  Bytes huge_header{0xff, 0xff, 0xff, 0xff, 0x01, 0x02};
  Bytes garbage(10 * 1024 * 1024, 0xc1);
  Bytes not_a_map = ipc::length_prefix_pack(ipc::pack(Value(Array{1, 2, 3})));
  const Case cases[] = {
      {"4 GiB length header", huge_header, "Client error: Frame of 4294967295 bytes exceeds the limit"},
      {"10 MB of garbage", garbage, "Client error: Frame of 3250700737 bytes exceeds the limit"},
      {"payload that is not a map", not_a_map, "Client error: request is not a map"},
  };
  ServerThread server(service, path);
  RawClient bystander(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient abuser(path);
    (void)abuser.send(c.bytes);  // the daemon may hang up before it has read everything
    EXPECT_TRUE(abuser.ended_without_answer());
    EXPECT_TRUE(log.wait_for(c.logged));

    ASSERT_TRUE(bystander.send(frame_of(c.name, "health")));
    auto r = bystander.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(text(*r, "id"), c.name);
  }
  EXPECT_TRUE(server.server().is_running());
}

// A service whose send_file waits until the test lets it finish.
class SlowSendService : public fakes::FakeService {
 public:
  std::optional<p2p::async::Event> release;
  std::atomic<bool> sending{false};

  p2p::async::Task<TransferInfo> send_file(const std::string& file, const std::string& target) override {
    release.emplace(co_await p2p::async::current_executor());
    transfers.push_back({"slow00000001", "big.bin", 100, "transferring", 0.5, "12D3KooWSelf", target, "bafy"});
    sending = true;
    co_await release->wait();
    transfers.back().status = "completed";
    transfers.back().progress = 1.0;
    co_return transfers.back();
  }
};

TEST_F(DaemonServerTest, SlowActionOnOneConnectionDoesNotHoldUpAnother) {
  SlowSendService slow;
  ServerThread server(slow, path);
  RawClient sender(path);
  ASSERT_TRUE(sender.send_request("send", "send_file", {{"file", "/tmp/big.bin"}, {"target", "12D3KooWPeer"}}));
  ASSERT_TRUE(wait_until([&] { return slow.sending.load(); }));

  RawClient watcher(path);
  ASSERT_TRUE(watcher.send_request("list", "list_transfers"));
  auto listed = watcher.read_response();
  ASSERT_TRUE(listed);
  const Value& transfers = *listed->get("data")->get("transfers");
  ASSERT_EQ(transfers.as_array().size(), 1u);
  EXPECT_EQ(transfers.as_array()[0].get("status")->as_string(), "transferring");

  server.on_loop([&] { slow.release->set(); });
  auto sent = sender.read_response();
  ASSERT_TRUE(sent);
  EXPECT_EQ(text(*sent, "id"), "send");
  EXPECT_EQ(data_text(*sent, "status"), "completed");
}

TEST_F(DaemonServerTest, StaleSocketFileIsReplaced) {
  leave_stale_socket(path);
  ServerThread server(service, path);
  RawClient client(path);
  ASSERT_TRUE(client.send(frame_of("x", "health")));
  auto r = client.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(text(*r, "id"), "x");
}

TEST_F(DaemonServerTest, AnyOtherFileAtTheSocketPathIsRefusedAndKept) {
  struct Case {
    std::string name;
    std::function<void()> make;
    fs::file_type kind;
  };
  const Case cases[] = {
      {"regular file", [&] { std::ofstream(path) << "precious"; }, fs::file_type::regular},
      {"directory", [&] { fs::create_directory(path); }, fs::file_type::directory},
      {"symbolic link", [&] { fs::create_symlink(dir.file("elsewhere"), path); }, fs::file_type::symlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    try {
      ServerThread server(service, path);
      ADD_FAILURE() << "the server started";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("not a socket"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs::symlink_status(path).type(), c.kind);
    fs::remove_all(path);
  }
}

TEST_F(DaemonServerTest, SocketIsOwnerOnlyAndGoneAfterStop) {
  const std::string nested = dir.file("new/d.sock");
  {
    ServerThread server(service, nested);
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.file("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The socket is bound under a temporary name first; only the socket itself remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("new")), fs::directory_iterator()), 1);
    EXPECT_TRUE(server.server().is_running());
    server.stop();
    EXPECT_FALSE(server.server().is_running());
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(nested)));
  EXPECT_EQ(log.count("Daemon listening on " + nested), 1u);
  EXPECT_EQ(log.count("Daemon stopped"), 1u);
}

TEST_F(DaemonServerTest, StoppingEndsConnectedClientsWithoutAnswer) {
  SlowSendService slow;
  ServerThread server(slow, path);
  RawClient sender(path);
  ASSERT_TRUE(sender.send_request("send", "send_file", {{"file", "/tmp/big.bin"}, {"target", "12D3KooWPeer"}}));
  ASSERT_TRUE(wait_until([&] { return slow.sending.load(); }));
  server.stop();
  EXPECT_TRUE(sender.ended_without_answer());
  EXPECT_EQ(log.count("Client removed: "), 1u);
}

TEST_F(DaemonServerTest, UnbindablePathFailsServe) {
  const std::string too_long = "/tmp/" + std::string(120, 'x') + ".sock";
  try {
    ServerThread server(service, too_long);
    ADD_FAILURE() << "the server started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos) << e.what();
  }
}

TEST_F(DaemonServerTest, BroadcastReachesEveryConnectedClient) {
  ServerThread server(service, path);
  RawClient a(path), b(path);
  ASSERT_TRUE(wait_until([&] { return server.server().client_count() == 2; }));
  server.server().broadcast_event("peer_found", Map{{"peer_id", "12D3KooWPeer"}}).get();
  for (RawClient* c : {&a, &b}) {
    auto event = c->read_response();
    ASSERT_TRUE(event);
    EXPECT_TRUE(ipc::is_event(Value(*event)));
    EXPECT_EQ(text(*event, "event"), "peer_found");
    EXPECT_EQ(data_text(*event, "peer_id"), "12D3KooWPeer");
  }
  server.stop();
  // Not serving: nothing to send, and the answer comes at once.
  server.server().broadcast_event("late").get();
}

}  // namespace
}  // namespace tovrik
