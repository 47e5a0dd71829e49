// Both clients against a stand-in daemon. Every behaviour is checked on TovrikClient and on
// AsyncTovrikClient through one small driver per client.

#include "fake_daemon.hpp"
#include "stale_socket.hpp"
#include "temp_dir.hpp"
#include "tovrik/ipc/async_tovrik_client.hpp"
#include "tovrik/ipc/frame.hpp"
#include "tovrik/ipc/messages.hpp"
#include "tovrik/ipc/msgpack.hpp"
#include "tovrik/ipc/response_reader.hpp"
#include "tovrik/ipc/tovrik_client.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace tovrik::ipc {
namespace {

using testing::FakeDaemon;
using testing::leave_stale_socket;
using testing::TempDir;
namespace asio = p2p::async::asio;

// Runs `task` on `io` until it ends, on this thread, and returns its result.
template <class T>
T run_on(asio::io_context& io, p2p::async::Task<T> task) {
  std::exception_ptr error;
  std::optional<T> result;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result.emplace(std::move(value));
  });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void run_on(asio::io_context& io, p2p::async::Task<void> task) {
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { error = e; });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
}

struct BlockingDriver {
  static constexpr std::string_view kIdPrefix = "sync-";
  explicit BlockingDriver(std::string path) : client(std::move(path)) {}
  void connect() { client.connect(); }
  template <class F>
  auto call(F f) {
    return f(client);
  }
  TovrikClient client;
};

struct AsyncDriver {
  static constexpr std::string_view kIdPrefix = "async-";
  explicit AsyncDriver(std::string path) : client(std::move(path)) {}
  void connect() { run_on(io, client.connect()); }
  template <class F>
  auto call(F f) {
    return run_on(io, f(client));
  }
  asio::io_context io;  // declared first: the client's socket must go before its io_context
  AsyncTovrikClient client;
};

template <class Driver>
class ClientTest : public ::testing::Test {};
using Drivers = ::testing::Types<BlockingDriver, AsyncDriver>;
TYPED_TEST_SUITE(ClientTest, Drivers);

// The message of the exception that `body` throws as E; fails the test when it throws nothing.
template <class E, class F>
std::string error_text(F body) {
  try {
    body();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing was thrown";
  return "";
}

FakeDaemon::Handler answer_ok(Map data) {
  return [data](const Map& request) { return FakeDaemon::respond(request, true, data); };
}

TYPED_TEST(ClientTest, MissingSocketFileIsReportedWithThePathAsHeld) {
  TempDir dir;
  const std::string path = dir.file("absent.sock");
  TypeParam driver(path);
  EXPECT_EQ(error_text<ConnectionError>([&] { driver.connect(); }),
            "Daemon not running (socket not found: " + path + "). Start the daemon first.");
  EXPECT_FALSE(driver.client.is_connected());
}

TYPED_TEST(ClientTest, StaleSocketFileIsAConnectionError) {
  TempDir dir;
  const std::string path = dir.file("stale.sock");
  ASSERT_NO_FATAL_FAILURE(leave_stale_socket(path));  // bound, never listening, closed
  TypeParam driver(path);
  EXPECT_EQ(error_text<ConnectionError>([&] { driver.connect(); }), std::strerror(ECONNREFUSED));
}

TYPED_TEST(ClientTest, RequestNeedsAnOpenConnection) {
  FakeDaemon daemon(answer_ok({}));
  TypeParam driver(daemon.socket_path());
  auto health = [&] { driver.call([](auto& c) { return c.health(); }); };
  const std::string not_connected = "Not connected. Call connect() first.";

  EXPECT_EQ(error_text<ConnectionError>(health), not_connected);
  driver.connect();
  EXPECT_NO_THROW(health());
  driver.client.close();
  driver.client.close();  // a second close does nothing
  EXPECT_EQ(error_text<ConnectionError>(health), not_connected);
}

TYPED_TEST(ClientTest, RequestSendsItsMapAndReturnsTheWholeAnswer) {
  FakeDaemon daemon([](const Map& request) {
    const auto& action = request.get("action")->as_string();
    if (action == "get_peer") return FakeDaemon::respond(request, false, std::nullopt, "Peer not found: p");
    return FakeDaemon::respond(request, true, Map{{"status", "ok"}, {"peer_id", "12D3Koo"}});
  });
  TypeParam driver(daemon.socket_path());
  driver.connect();

  // Two requests on one connection, each getting its own answer, returned as it came.
  const Map health = driver.call([](auto& c) { return c.request("health"); });
  const Map peer = driver.call([](auto& c) { return c.request("get_peer", Map{{"peer_id", "p"}}); });

  const auto sent = daemon.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(health, (Map{{"id", *sent[0].get("id")}, {"ok", true}, {"data", Map{{"status", "ok"}, {"peer_id", "12D3Koo"}}}}));
  EXPECT_EQ(peer, (Map{{"id", *sent[1].get("id")}, {"ok", false}, {"error", "Peer not found: p"}}));

  // Request maps: id, action, then params only when there are any.
  for (const Map& request : sent) {
    EXPECT_TRUE(request[0].first.is("id"));
    EXPECT_TRUE(request.get("id")->as_string().starts_with(TypeParam::kIdPrefix));
    EXPECT_TRUE(request[1].first.is("action"));
  }
  EXPECT_EQ(sent[0].size(), 2u);
  ASSERT_EQ(sent[1].size(), 3u);
  EXPECT_TRUE(sent[1][2].first.is("params"));
  EXPECT_EQ(sent[1][2].second, Value(Map{{"peer_id", "p"}}));
}

TYPED_TEST(ClientTest, ConvenienceMethodsSendTheirActionAndParameters) {
  FakeDaemon daemon(answer_ok({}));
  TypeParam driver(daemon.socket_path());
  driver.connect();
  struct Case {
    std::function<void()> invoke;
    std::string action;
    Map params;
  };
  auto call = [&](auto method) { return [&driver, method] { driver.call(method); }; };
  const std::vector<Case> cases = {
      {call([](auto& c) { return c.health(); }), "health", {}},
      {call([](auto& c) { return c.get_identity(); }), "get_identity", {}},
      {call([](auto& c) { return c.discover_peers(); }), "discover_peers", {}},
      {call([](auto& c) { return c.get_peer("P1"); }), "get_peer", {{"peer_id", "P1"}}},
      {call([](auto& c) { return c.send_file("/tmp/a.txt", "P2"); }), "send_file", {{"file", "/tmp/a.txt"}, {"target", "P2"}}},
      {call([](auto& c) { return c.list_transfers(); }), "list_transfers", {}},
      {call([](auto& c) { return c.get_transfer("t1"); }), "get_transfer", {{"transfer_id", "t1"}}},
      {call([](auto& c) { return c.cancel_transfer("t2"); }), "cancel_transfer", {{"transfer_id", "t2"}}},
      {call([](auto& c) { return c.connect_peer("/ip4/127.0.0.1/tcp/4001/p2p/P3"); }), "connect_peer",
       {{"addr", "/ip4/127.0.0.1/tcp/4001/p2p/P3"}}},
      {call([](auto& c) { return c.ping("P4"); }), "ping", {{"peer_id", "P4"}, {"count", 3}}},
      {call([](auto& c) { return c.ping("P5", 10); }), "ping", {{"peer_id", "P5"}, {"count", 10}}},
      {call([](auto& c) { return c.get_download_dir(); }), "get_download_dir", {}},
      {call([](auto& c) { return c.set_download_dir("/srv/in"); }), "set_download_dir", {{"dir", "/srv/in"}}},
  };
  for (const Case& c : cases) c.invoke();

  const auto sent = daemon.requests();
  ASSERT_EQ(sent.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].action);
    EXPECT_EQ(sent[i].get("action")->as_string(), cases[i].action);
    const Value* params = sent[i].get("params");
    EXPECT_EQ(params ? params->as_map() : Map{}, cases[i].params);
  }
}

TYPED_TEST(ClientTest, ListAndTextResultsAreEmptyWhenTheAnswerLacksThem) {
  FakeDaemon daemon([](const Map& request) { return FakeDaemon::respond(request, false, std::nullopt, "Engine not started"); });
  TypeParam driver(daemon.socket_path());
  driver.connect();
  EXPECT_TRUE(driver.call([](auto& c) { return c.discover_peers(); }).empty());
  EXPECT_TRUE(driver.call([](auto& c) { return c.list_transfers(); }).empty());
  EXPECT_EQ(driver.call([](auto& c) { return c.get_download_dir(); }), "");
}

TYPED_TEST(ClientTest, ResultsAreTakenFromData) {
  FakeDaemon daemon([](const Map& request) {
    const auto& action = request.get("action")->as_string();
    if (action == "discover_peers") {
      return FakeDaemon::respond(request, true,
                                 Map{{"peers", Array{Map{{"peer_id", "P1"}, {"addrs", Array{"/ip4/10.0.0.2/tcp/4001"}}}}}});
    }
    return FakeDaemon::respond(request, true, Map{{"download_dir", "/home/u/in"}});
  });
  TypeParam driver(daemon.socket_path());
  driver.connect();
  const Array peers = driver.call([](auto& c) { return c.discover_peers(); });
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].get("peer_id")->as_string(), "P1");
  EXPECT_EQ(driver.call([](auto& c) { return c.get_download_dir(); }), "/home/u/in");
  EXPECT_EQ(driver.call([](auto& c) { return c.set_download_dir("~/in"); }), "/home/u/in");
}

TYPED_TEST(ClientTest, AnswerLargerThanOneReceiveIsReadWhole) {
  Array transfers;
  for (int i = 0; i < 1500; ++i) {
    transfers.push_back(Map{{"transfer_id", std::to_string(i)}, {"file_name", std::string(80, 'f')}, {"progress", 0.5}});
  }
  FakeDaemon daemon(answer_ok({{"transfers", transfers}}));
  TypeParam driver(daemon.socket_path());
  driver.connect();
  ASSERT_GT(pack(Value(transfers)).size(), 2 * ResponseReader::kChunkSize);
  EXPECT_EQ(driver.call([](auto& c) { return c.list_transfers(); }), transfers);
}

TYPED_TEST(ClientTest, SetDownloadDirRefusalBecomesARuntimeError) {
  struct Case {
    std::optional<std::string> error;
    std::string expected;
  };
  for (const Case& c : {Case{"Missing 'dir' param", "Missing 'dir' param"}, Case{std::nullopt, "Failed to set download dir"}}) {
    FakeDaemon daemon([&c](const Map& request) { return FakeDaemon::respond(request, false, std::nullopt, c.error.value_or("")); });
    TypeParam driver(daemon.socket_path());
    driver.connect();
    EXPECT_EQ(error_text<std::runtime_error>([&] { driver.call([](auto& cl) { return cl.set_download_dir(""); }); }),
              c.expected);
  }
}

TYPED_TEST(ClientTest, ConnectionEndingBeforeTheWholeAnswerIsAConnectionError) {
  struct Case {
    const char* name;
    Bytes sent_back;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, "Daemon closed connection"},
      {"half a header", {0, 0}, "Incomplete response from daemon"},
      {"header for 100 bytes, then 10", [] {
         Bytes b = {0, 0, 0, 100};
         b.resize(14, 0xc0);
         return b;
       }(),
       "Incomplete response from daemon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon([&c](const Map&) { return FakeDaemon::Reply{c.sent_back, true}; });
    TypeParam driver(daemon.socket_path());
    driver.connect();
    EXPECT_EQ(error_text<ConnectionError>([&] { driver.call([](auto& cl) { return cl.health(); }); }), c.expected);
    EXPECT_FALSE(driver.client.is_connected());
  }
}

TYPED_TEST(ClientTest, OversizeAnswerIsRefusedAndTheConnectionClosed) {
  const std::uint32_t announced = kMaxFrameSize + 1;
  FakeDaemon daemon([&](const Map&) {
    return FakeDaemon::Reply{{static_cast<std::uint8_t>(announced >> 24), static_cast<std::uint8_t>(announced >> 16),
                              static_cast<std::uint8_t>(announced >> 8), static_cast<std::uint8_t>(announced)}};
  });
  TypeParam driver(daemon.socket_path());
  driver.connect();
  EXPECT_THROW(driver.call([](auto& c) { return c.health(); }), FrameTooLarge);
  EXPECT_FALSE(driver.client.is_connected());
}

TYPED_TEST(ClientTest, AnswerThatIsNotAMapIsADecodeErrorOnALiveConnection) {
  FakeDaemon daemon([](const Map& request) {
    if (request.get("action")->as_string() == "health") return FakeDaemon::Reply{length_prefix_pack(pack(Value(Array{1, 2})))};
    return FakeDaemon::respond(request, true, Map{});
  });
  TypeParam driver(daemon.socket_path());
  driver.connect();
  EXPECT_THROW(driver.call([](auto& c) { return c.health(); }), DecodeError);
  EXPECT_TRUE(driver.client.is_connected());
  EXPECT_TRUE(driver.call([](auto& c) { return c.get_identity(); }).get("ok")->as_bool());
}

// A daemon whose listen queue is full for a while: the client's connect must wait for room
// (a non-blocking connect reports "try again" there, which must not pass for a connection).
TYPED_TEST(ClientTest, ConnectWaitsForRoomInAFullListenQueue) {
  TempDir dir;
  const std::string path = dir.file("full.sock");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 0), 0);

  std::vector<int> queued;  // connections nobody has accepted yet
  bool full = false;
  while (!full && queued.size() < 64) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      queued.push_back(fd);
    } else {
      full = errno == EAGAIN;
      ::close(fd);
    }
  }
  if (!full) {
    for (int fd : queued) ::close(fd);
    ::close(listener);
    GTEST_SKIP() << "the listen queue never filled";
  }

  // Comes to the queue late, clears it, then answers the next connection's one request.
  auto accept_within = [&](int timeout_ms) {
    pollfd p{listener, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  };
  std::thread daemon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (std::size_t i = 0; i < queued.size(); ++i) {
      const int fd = accept_within(10'000);
      if (fd >= 0) ::close(fd);
    }
    const int fd = accept_within(10'000);
    if (fd < 0) return;
    FrameReader frames;
    std::uint8_t chunk[4096];
    std::optional<Bytes> payload;
    while (!payload) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10'000) != 1) break;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      frames.feed(BytesView(chunk, static_cast<std::size_t>(n)));
      payload = frames.next();
    }
    if (payload) {
      const Bytes reply = FakeDaemon::respond(decode_message(*payload).as_map(), true, Map{{"status", "ok"}}).bytes;
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  });

  TypeParam driver(path);
  std::string failure;
  try {
    driver.connect();
    const Map response = driver.call([](auto& c) { return c.health(); });
    EXPECT_TRUE(response.get("ok")->as_bool());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  daemon.join();
  for (int fd : queued) ::close(fd);
  ::close(listener);
  EXPECT_EQ(failure, "");
}

TEST(TovrikClientScope, ConnectedClientClosesWhenItLeavesItsScope) {
  FakeDaemon daemon(answer_ok({{"status", "ok"}}));
  {
    auto client = TovrikClient::connected(daemon.socket_path());
    EXPECT_TRUE(client.is_connected());
    EXPECT_TRUE(client.health().get("ok")->as_bool());
  }
  // The stand-in serves one connection at a time: a second client is answered only because the
  // first connection was closed at the end of its scope.
  EXPECT_TRUE(TovrikClient::connected(daemon.socket_path()).health().get("ok")->as_bool());
  TempDir dir;
  EXPECT_THROW(TovrikClient::connected(dir.file("absent.sock")), ConnectionError);
}

}  // namespace
}  // namespace tovrik::ipc
