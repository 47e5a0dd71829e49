// Start and close of the content node: orders, repeats, failures, what the node builds itself.

#include "node_fixtures.hpp"

#include "ondrel/host_settings.hpp"

#include "p2p/crypto/seed_text.hpp"
#include "p2p/peerstore/peerstore.hpp"
#include "p2p/protocols/ping/ping.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

// Whether something accepts TCP connections on 127.0.0.1:`port`.
bool accepts_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A TCP port on loopback that nothing listens on right now.
int free_tcp_port() {
  // `addr` is value-initialized, so its port is 0 and bind lets the kernel pick a free port.
  // getsockname then reads that port back.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port is stored in network byte order and converted back to host order here.
  return ntohs(addr.sin_port);
}

// The sockets this process holds open.
std::size_t open_sockets() {
  // Each entry in /proc/self/fd is a symlink. For a socket its target begins with "socket:".
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code form skips descriptors that close during the walk instead of throwing.
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) ++n;
  }
  return n;
}

// Takes the tcp part of the first listen address. It gives 0 when that part is missing.
int tcp_port_of(const Peer& peer) { return std::stoi(peer.host()->addrs().front().value_for("tcp").value_or("0")); }

// The message of the PeerNotStartedError that `op` ends with, or "" when it ends otherwise.
template <class T>
Task<std::string> refusal(Task<T> op) {
  // Any error other than PeerNotStartedError becomes "another error", so a wrong failure still
  // fails the equality check. Success gives "".
  try {
    co_await std::move(op);
  } catch (const PeerNotStartedError& e) {
    co_return std::string(e.what());
  } catch (...) {
    co_return std::string("another error");
  }
  co_return std::string();
}

// Runs every data operation and bootstrap on the peer, giving eight results in call order.
Task<std::vector<std::string>> refusals_of_every_data_operation(Peer& peer) {
  const std::string cid = p2p::Cid::of(p2p::codec::raw, bytes_of("x")).to_string();
  std::vector<std::string> out;
  out.push_back(co_await refusal(peer.add_bytes(bytes_of("x"))));
  // The path is never read when the peer refuses; it only needs to look like a file.
  out.push_back(co_await refusal(peer.add_file("/etc/hostname")));
  std::istringstream in("x");
  out.push_back(co_await refusal(peer.add_stream(in)));
  out.push_back(co_await refusal(peer.get_file(cid)));
  // Never written when the peer refuses, as the name shows.
  out.push_back(co_await refusal(peer.get_file_to(cid, "/tmp/never-written")));
  out.push_back(co_await refusal(peer.get_file_stream(cid)));
  out.push_back(co_await refusal(peer.has_block(cid)));
  std::vector<std::string> peers;
  out.push_back(co_await refusal(peer.bootstrap(peers)));
  co_return out;
}

// Polls `done` every 20 ms for at most `limit`.
template <class F>
Task<bool> eventually(F done, std::chrono::milliseconds limit = 5s) {
  // Checks `done` before each 20 ms sleep and once more at the end. A limit of 5 s gives up to 251
  // checks.
  for (auto waited = 0ms; waited < limit; waited += 20ms) {
    if (done()) co_return true;
    co_await p2p::async::sleep_for(20ms);
  }
  co_return done();
}

// A ping that either fails at once or never answers.
struct ScriptedPinger {
  // A shared counter, because the pinger is copied into the keep-alive config and every copy must
  // count into the same int.
  std::shared_ptr<int> pings;
  bool fails;

  Task<void> operator()(p2p::Host&, const p2p::crypto::PeerId&) const {
    ++*pings;
    // The failing variant throws before any wait. Otherwise it sleeps 10 s, far beyond the
    // ping_timeout the test sets.
    if (fails) throw std::runtime_error("echo mismatch");
    co_await p2p::async::sleep_for(10s);
  }
};

}  // namespace

TEST(NodeLifecycle, StartAndCloseRepeatHarmlesslyAndLeaveNothingBehind) {
  p2p::async::run([]() -> Task<void> {
    Peer peer(co_await p2p::async::current_executor(), memory_config(), loopback());
    // A second start() on a running node must not fail.
    co_await peer.start();
    co_await peer.start();
    EXPECT_EQ(peer.state(), PeerState::RUNNING);
    // Read while running; after close() the same port must refuse connections.
    const int port = tcp_port_of(peer);
    const auto id = peer.host()->id();
    EXPECT_TRUE(accepts_on(port));

    co_await peer.close();
    // A second close() on a stopped node must not fail either.
    co_await peer.close();
    EXPECT_EQ(peer.state(), PeerState::STOPPED);
    // close() drops the task group, and the listener with it.
    EXPECT_EQ(peer.task_group(), nullptr);
    EXPECT_FALSE(accepts_on(port)) << "the listener outlived close()";

    // A closed node starts again, with the same identity.
    co_await peer.start();
    EXPECT_EQ(peer.state(), PeerState::RUNNING);
    // Restarting keeps the same peer ID.
    EXPECT_EQ(peer.host()->id(), id);
    co_await peer.close();
  }());
}

TEST(NodeLifecycle, FilesystemStoreWithoutPathFailsAndKeepsTheHost) {
  p2p::async::run([]() -> Task<void> {
    Config config;
    config.blockstore_type = BlockStoreType::FILESYSTEM;
    config.blockstore_path = std::nullopt;
    // A filesystem store with no path is refused at start(), not at construction.
    Peer peer(co_await p2p::async::current_executor(), config, loopback());
    std::string message;
    try {
      co_await peer.start();
    } catch (const std::invalid_argument& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "blockstore_path must be provided when blockstore_type is 'filesystem'");
    EXPECT_EQ(peer.state(), PeerState::STOPPED);
    // The host made by the constructor survives the failed start. The task group does not.
    EXPECT_NE(peer.host(), nullptr);
    EXPECT_EQ(peer.task_group(), nullptr);
  }());
}

TEST(NodeLifecycle, FailedStartLeavesNoTaskNorSocketAndFailsAlikeWhenRetried) {
  enum class Fault { no_blockstore_path, address_in_use, exchange_refuses };
  struct Case {
    const char* what;
    Fault fault;
    // Each case breaks start() at a different stage: before the host listens, while it listens,
    // and after it listens.
    std::string message;  // "" when the platform's text is not ours to fix
  } cases[] = {
      {"filesystem store without a path", Fault::no_blockstore_path,
       "blockstore_path must be provided when blockstore_type is 'filesystem'"},
      {"listen address taken", Fault::address_in_use, ""},
      {"exchange fails to start after the host listens", Fault::exchange_refuses, "exchange refused to start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    p2p::async::run([&]() -> Task<void> {
      const auto ex = co_await p2p::async::current_executor();
      // A running node keeps open_sockets() above zero, so the count is known to see sockets at
      // all. It also holds a port for the address-in-use case.
      Peer occupant(ex, memory_config(), loopback());
      co_await occupant.start();
      EXPECT_GT(open_sockets(), 0u) << "sockets are not counted";

      Config config = memory_config();
      PeerComponents components;
      // Every case except address-in-use binds a port nothing holds, so only the intended fault
      // can fail the start.
      int port = free_tcp_port();
      auto exchange = std::make_shared<FakeExchange>();
      switch (c.fault) {
        case Fault::no_blockstore_path:
          config.blockstore_type = BlockStoreType::FILESYSTEM;
          config.blockstore_path = std::nullopt;
          break;
        case Fault::address_in_use:
          port = tcp_port_of(occupant);
          break;
        case Fault::exchange_refuses:
          exchange->start_failure = "exchange refused to start";
          components.exchange = exchange;
          break;
      }
      components.listen_addrs = {"/ip4/127.0.0.1/tcp/" + std::to_string(port)};
      // Counted before the peer is built, so any socket the failed start leaves open shows up as a
      // difference.
      const std::size_t sockets_before = open_sockets();
      Peer peer(ex, config, components);
      // The second attempt must fail the same way and leave the same clean state.
      for (int attempt = 1; attempt <= 2; ++attempt) {
        std::string message;
        bool failed = false;
        try {
          co_await peer.start();
        } catch (const std::exception& e) {
          failed = true;
          message = e.what();
        }
        EXPECT_TRUE(failed) << "attempt " << attempt;
        if (!c.message.empty()) EXPECT_EQ(message, c.message) << "attempt " << attempt;
        EXPECT_EQ(peer.state(), PeerState::STOPPED);
        EXPECT_EQ(peer.task_group(), nullptr);
        EXPECT_EQ(open_sockets(), sockets_before) << "attempt " << attempt << " left a socket open";
        // Skipped for address-in-use, where the occupant is still listening on that port.
        if (c.fault != Fault::address_in_use) EXPECT_FALSE(accepts_on(port)) << "attempt " << attempt;
      }
      if (c.fault == Fault::no_blockstore_path) EXPECT_NE(peer.host(), nullptr) << "the host made first was dropped";
      if (c.fault == Fault::exchange_refuses) {
        // The exchange was started on both attempts. It was never stopped because it never ran,
        // and the peer still holds it.
        EXPECT_EQ(exchange->starts, 2);
        EXPECT_EQ(exchange->stops, 0) << "an exchange that never ran was stopped";
        EXPECT_EQ(peer.exchange(), exchange.get());
      }
      co_await occupant.close();
    }());
  }
}

TEST(NodeLifecycle, HostThatCannotListenFailsTheStart) {
  p2p::async::run([]() -> Task<void> {
    const auto ex = co_await p2p::async::current_executor();
    Peer first(ex, memory_config(), loopback());
    co_await first.start();
    PeerComponents same_port;
    // Same port as the running `first`, so binding the listener fails.
    same_port.listen_addrs = {"/ip4/127.0.0.1/tcp/" + std::to_string(tcp_port_of(first))};
    Peer second(ex, memory_config(), same_port);
    bool failed = false;
    try {
      co_await second.start();
    } catch (const std::exception&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(second.state(), PeerState::STOPPED);
    EXPECT_EQ(second.task_group(), nullptr);
    co_await first.close();
  }());
}

TEST(NodeLifecycle, DataOperationsNeedARunningNode) {
  p2p::async::run([]() -> Task<void> {
    Peer peer(co_await p2p::async::current_executor(), memory_config(), loopback());
    // Before start, all eight operations give the not-started message.
    const auto before_start = co_await refusals_of_every_data_operation(peer);
    for (const auto& message : before_start) EXPECT_EQ(message, "Peer not started. Call start() first.");
    co_await peer.start();
    co_await peer.close();
    // After close, the node refuses them in the same way.
    const auto after_close = co_await refusals_of_every_data_operation(peer);
    for (const auto& message : after_close) EXPECT_EQ(message, "Peer not started. Call start() first.");
  }());
}

TEST(NodeLifecycle, RoutingDependsOnOfflineAndOnWhatWasHandedIn) {
  const std::string missing_dht = "No DHT available for Bitswap provider discovery";
  struct Case {
    bool offline;
    bool hand_in_routing;
    bool expect_routing;
    bool expect_dht;
    std::size_t missing_dht_lines;
  } cases[] = {
      {true, false, false, false, 0},  // offline: no routing, nothing said about it
      {false, false, true, true, 0},   // online: a DHT in server mode
      {false, true, true, false, 1},   // online with a DHT-less routing: said once, at start
  };
  for (const auto& c : cases) {
    LogCapture log;
    p2p::async::run([&]() -> Task<void> {
      PeerComponents components = loopback();
      if (c.hand_in_routing) components.routing = std::make_shared<FakeRouting>();
      Peer peer(co_await p2p::async::current_executor(), memory_config(c.offline), components);
      co_await peer.start();
      EXPECT_EQ(peer.routing() != nullptr, c.expect_routing);
      EXPECT_EQ(peer.routing() != nullptr && peer.routing()->has_dht(), c.expect_dht);
      co_await peer.close();
    }());
    // The count is taken after the run, so lines logged while closing are included.
    EXPECT_EQ(log.count(missing_dht), c.missing_dht_lines) << "offline " << c.offline << ", routing " << c.hand_in_routing;
  }
}

TEST(NodeLifecycle, HandedInExchangeIsStartedAndStopped) {
  auto exchange = std::make_shared<FakeExchange>();
  p2p::async::run([&]() -> Task<void> {
    PeerComponents components = loopback();
    components.exchange = exchange;
    Peer peer(co_await p2p::async::current_executor(), memory_config(), components);
    co_await peer.start();
    EXPECT_EQ(peer.exchange(), exchange.get());
    co_await peer.close();
  }());
  // A handed-in exchange is started once by start() and stopped once by close().
  EXPECT_EQ(exchange->starts, 1);
  EXPECT_EQ(exchange->stops, 1);
}

TEST(NodeLifecycle, HostSettingsFollowTheConfig) {
  struct Case {
    long long high_water;
    std::size_t connections;
  } cases[] = {{500, 4000}, {1000, 4000}, {1001, 4004}, {2000, 8000}};
  for (const auto& c : cases) {
    Config config = memory_config();
    config.conn_mgr_high_water = c.high_water;
    const auto hc = host_config_for(config, std::nullopt, {"/ip4/127.0.0.1/tcp/0"});
    EXPECT_EQ(hc.limits.max_connections, c.connections) << c.high_water;
    // The per-connection stream limit and low_water stay fixed whatever high_water is.
    EXPECT_EQ(hc.limits.max_streams_per_connection, 10000u);
    EXPECT_EQ(hc.connection_manager.high_water, static_cast<std::size_t>(c.high_water));
    EXPECT_EQ(hc.connection_manager.low_water, 300u);
    EXPECT_EQ(hc.listen_addrs.size(), 1u);
  }
  Config fs_config;
  fs_config.blockstore_path = "repo/blocks";
  // The peerstore sits in the parent of the block directory. A bare "blocks" has "." as its
  // parent.
  EXPECT_EQ(peerstore_path(fs_config), std::filesystem::path("repo/peerstore.db"));
  fs_config.blockstore_path = "blocks";
  EXPECT_EQ(peerstore_path(fs_config), std::filesystem::path("./peerstore.db"));
  fs_config.blockstore_path = std::nullopt;
  // With no block path there is no peerstore path. The same holds for a memory store.
  EXPECT_EQ(peerstore_path(fs_config), std::nullopt);
  EXPECT_EQ(peerstore_path(memory_config()), std::nullopt);

  const auto key = p2p::crypto::ed25519_from_seed_text("fixed");
  // A key passed in becomes the host's identity.
  EXPECT_EQ(host_config_for(memory_config(), key, {}).identity.public_key(), key.public_key());
}

TEST(NodeLifecycle, RestartOnTheSameStoreKeepsThePeerstore) {
  TempDir dir;
  Config config;
  config.offline = true;
  // blockstore_type is left at its default with a path set, and the files checked at the end show
  // that blocks go to disk.
  config.blockstore_path = (dir.path() / "repo" / "blocks").string();
  const auto key = p2p::crypto::ed25519_from_seed_text("restart");
  p2p::async::run([&]() -> Task<void> {
    const auto ex = co_await p2p::async::current_executor();
    Peer other(ex, memory_config(), loopback());
    co_await other.start();
    const auto other_id = other.host()->id();
    {
      PeerComponents components = loopback();
      // The same key on both runs keeps the peer ID across the restart.
      components.host_key = key;
      Peer first(ex, config, components);
      co_await first.start();
      std::vector<std::string> peers{provider_addr(other)};
      // Connecting to `other` records its addresses in the peerstore.
      co_await first.bootstrap(peers);
      EXPECT_TRUE(first.host()->is_connected(other_id));
      co_await first.close();
    }
    // `other` is already closed before the restart, so its addresses can only come from the saved
    // peerstore.
    co_await other.close();
    PeerComponents components = loopback();
    components.host_key = key;
    Peer again(ex, config, components);
    co_await again.start();
    EXPECT_FALSE(again.host()->peerstore().addrs(other_id).empty()) << "the peerstore forgot the peer";
    co_await again.close();
  }());
  // The database sits next to the block directory, as peerstore_path computed, and the block store
  // writes a version file.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "repo" / "peerstore.db"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "repo" / "blocks" / "version"));
}

TEST(NodeLifecycle, BootstrapDialsEveryAddressAndSurvivesBadOnes) {
  // bootstrap_addrs appends "/p2p/<id>" to every address of the peer, keeping their order.
  EXPECT_EQ(bootstrap_addrs(BootstrapPeer{"12D3KooWX", {"/ip4/10.0.0.1/tcp/4001", "/ip4/10.0.0.2/tcp/4002"}}),
            (std::vector<std::string>{"/ip4/10.0.0.1/tcp/4001/p2p/12D3KooWX", "/ip4/10.0.0.2/tcp/4002/p2p/12D3KooWX"}));
  p2p::async::run([]() -> Task<void> {
    const auto ex = co_await p2p::async::current_executor();
    Peer a(ex, memory_config(), loopback());
    Peer b(ex, memory_config(), loopback());
    co_await a.start();
    co_await b.start();
    const std::string addr = provider_addr(b);
    // The "/p2p/..." suffix is stripped, so the peer ID comes only from the BootstrapPeer's first
    // field.
    BootstrapPeer peer{b.host()->id().to_base58(), {addr.substr(0, addr.find("/p2p/"))}};
    std::vector<BootstrapPeer> peers{peer};
    co_await a.bootstrap(peers);
    EXPECT_TRUE(a.host()->is_connected(b.host()->id()));
    // One address that does not parse and one with nothing listening. Bootstrap must return and
    // the node must keep running.
    std::vector<std::string> bad{"not an address", "/ip4/127.0.0.1/tcp/1/p2p/" + p2p::crypto::PeerId::random().to_base58()};
    co_await a.bootstrap(bad);
    EXPECT_EQ(a.state(), PeerState::RUNNING);
    co_await a.close();
    co_await b.close();
  }());
}

TEST(NodeKeepAlive, FailingPingDisconnectsAndUnansweredPingDoesNot) {
  struct Case {
    bool ping_fails;
    bool stays_connected;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    LogCapture log;
    std::string other_id;
    p2p::async::run([&]() -> Task<void> {
      const auto ex = co_await p2p::async::current_executor();
      auto pings = std::make_shared<int>(0);
      PeerComponents components = loopback();
      // A short interval and timeout let several keep-alive cycles run in well under a second.
      components.keep_alive.interval = 50ms;
      components.keep_alive.ping_timeout = 100ms;
      components.keep_alive.pinger = ScriptedPinger{pings, c.ping_fails};
      Peer a(ex, memory_config(), components);
      Peer b(ex, memory_config(), loopback());
      co_await a.start();
      co_await b.start();
      other_id = b.host()->id().to_base58();
      std::vector<std::string> peers{provider_addr(b)};
      co_await a.bootstrap(peers);
      const auto id = b.host()->id();
      {
        // Waits until three pings have gone out or the peer has been dropped, whichever comes
        // first.
        const auto awaited1 = co_await eventually([&] { return *pings >= 3 || !a.host()->is_connected(id); });
        EXPECT_TRUE(awaited1);
      }
      if (c.stays_connected) {
        EXPECT_TRUE(a.host()->is_connected(id));
      } else {
        {
          // A ping that throws makes the keep-alive disconnect the peer.
          const auto awaited2 = co_await eventually([&] { return !a.host()->is_connected(id); });
          EXPECT_TRUE(awaited2);
        }
      }
      co_await a.close();
      co_await b.close();
    }());
    // Only the throwing pinger logs a failure line, and that line carries its "echo mismatch"
    // text.
    EXPECT_EQ(log.count("Keep-alive ping failed for " + other_id + ": echo mismatch") > 0, c.ping_fails);
  }
}

TEST(NodeKeepAlive, RemotePingHandlingDecidesWhetherTheConnectionStays) {
  enum class Remote { echoes, does_not_serve_ping, never_answers };
  struct Case {
    const char* what;
    Remote remote;
    bool stays_connected;
  } cases[] = {
      {"the remote echoes", Remote::echoes, true},
      {"the remote does not speak ping", Remote::does_not_serve_ping, false},
      {"the remote never answers", Remote::never_answers, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    std::string other_id;
    p2p::async::run([&]() -> Task<void> {
      const auto ex = co_await p2p::async::current_executor();
      PeerComponents components = loopback();
      // A 300 ms timeout with a 100 ms interval gives the never-answering handler several cycles
      // within the 10 s limit.
      components.keep_alive.interval = 100ms;
      components.keep_alive.ping_timeout = 300ms;
      Peer a(ex, memory_config(), components);
      Peer b(ex, memory_config(), loopback());
      co_await a.start();
      co_await b.start();
      other_id = b.host()->id().to_base58();
      auto pings_seen = std::make_shared<int>(0);
      const std::string protocol(p2p::kPingProtocol);
      switch (c.remote) {
        case Remote::echoes:
          b.host()->set_stream_handler(protocol, [pings_seen](p2p::StreamPtr s) -> Task<void> {
            ++*pings_seen;
            return p2p::handle_ping_stream(std::move(s));
          });
          break;
        case Remote::does_not_serve_ping:
          // With no handler, b cannot serve the ping protocol, so a's ping fails.
          b.host()->remove_stream_handler(protocol);
          break;
        case Remote::never_answers:
          b.host()->set_stream_handler(protocol, [pings_seen](p2p::StreamPtr s) -> Task<void> {
            ++*pings_seen;
            // The stream is held for 30 s without a reply, so each ping on a's side runs into its
            // timeout.
            return p2p::async::sleep_for(30s);
          });
          break;
      }
      std::vector<std::string> peers{provider_addr(b)};
      co_await a.bootstrap(peers);
      const auto id = b.host()->id();
      // `pings_seen` never grows when b does not serve ping. In that case only a disconnect ends
      // the wait.
      const auto settled = co_await eventually([&] { return *pings_seen >= 3 || !a.host()->is_connected(id); }, 10s);
      EXPECT_TRUE(settled);
      EXPECT_EQ(a.host()->is_connected(id), c.stays_connected);
      co_await a.close();
      co_await b.close();
    }());
    // A failure line is logged exactly in the case that drops the connection. An unanswered ping
    // logs none and keeps it.
    EXPECT_EQ(log.count("Keep-alive ping failed for " + other_id + ": ") > 0, !c.stays_connected);
  }
}
