// Two or more of our hosts on 127.0.0.1: connecting, identify, ping, many streams, shared dials.

#include "echo.hpp"
#include "test_hosts.hpp"

#include "p2p/host/basic_host.hpp"
#include "p2p/peerstore/peerstore.hpp"
#include "p2p/protocols/identify/identify_service.hpp"
#include "p2p/protocols/ping/ping.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace p2p {
namespace {

using namespace testing;
using async::Task;

bool contains(const std::vector<Multiaddr>& list, const Multiaddr& a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

class HostOverTransport : public ::testing::TestWithParam<bool> {
 protected:
  bool websocket() const { return GetParam(); }
};

TEST_P(HostOverTransport, ConnectsIdentifiesBothWaysAndPingsBothWays) {
  bool ws = websocket();
  with_hosts({loopback_config(ws), loopback_config(ws)}, [ws](Hosts& h) -> Task<void> {
    Host& a = *h[0];
    Host& b = *h[1];
    auto connection = co_await a.connect(b.id(), b.addrs());
    EXPECT_EQ(connection->remote_peer(), b.id());
    EXPECT_EQ(connection->direction(), Direction::outbound);
    EXPECT_EQ(connection->transport(), ws ? "ws" : "tcp");
    EXPECT_EQ(connection->security(), "/noise");
    EXPECT_EQ(connection->muxer(), "/yamux/1.0.0");
    EXPECT_EQ(connection->remote_public_key(), b.identity().public_key());

    co_await wait_identified(a, b.id());
    co_await wait_identified(b, a.id());
    for (auto [self, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      auto& store = self->peerstore();
      auto record = store.identified(other->id());
      EXPECT_TRUE(record.has_value());
      if (record) {
        EXPECT_EQ(record->agent_version, "tovrik/0.1.0");
        EXPECT_EQ(record->protocol_version, "ipfs/0.1.0");
      }
      EXPECT_EQ(store.public_key(other->id()), other->identity().public_key());
      for (const auto* protocol : {"/ipfs/id/1.0.0", "/ipfs/id/push/1.0.0", "/ipfs/ping/1.0.0"})
        EXPECT_TRUE(store.supports(other->id(), protocol)) << protocol;
      EXPECT_TRUE(contains(store.addrs(other->id()), other->addrs().front()));
    }

    auto forth = co_await ping(a, b.id());
    auto back = co_await ping(b, a.id());
    EXPECT_GE(forth.count(), 0);
    EXPECT_GE(back.count(), 0);
    // The ping back went over the connection A opened; nobody dialled again.
    EXPECT_EQ(b.connections(a.id()).size(), 1u);
    EXPECT_EQ(a.connections(b.id()).size(), 1u);
  });
}

TEST_P(HostOverTransport, SixtyFourConcurrentStreamsEchoOneMebibyteEach) {
  bool ws = websocket();
  with_hosts({loopback_config(ws), loopback_config(ws)}, [](Hosts& h) -> Task<void> {
    Host& a = *h[0];
    Host& b = *h[1];
    b.set_stream_handler(kEchoProtocol, serve_echo);
    co_await a.connect(b.id(), b.addrs());
    constexpr int kStreams = 64;
    constexpr std::size_t kSize = 1 << 20;
    const int identical = co_await echo_concurrently(a, b.id(), kStreams, kSize, 1);
    EXPECT_EQ(identical, kStreams);
    EXPECT_EQ(a.connections(b.id()).size(), 1u);
    bool drained = co_await eventually([&] { return a.connections(b.id()).front()->stream_count() == 0; });
    EXPECT_TRUE(drained) << "streams still counted after they were closed";
  });
}

INSTANTIATE_TEST_SUITE_P(Transports, HostOverTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("WebSocket") : std::string("Tcp"); });

TEST(Host, ConcurrentConnectsToOnePeerShareOneDial) {
  with_hosts({loopback_config(), loopback_config()}, [](Hosts& h) -> Task<void> {
    Host& a = *h[0];
    Host& b = *h[1];
    constexpr int kCallers = 16;
    std::vector<ConnectionPtr> results(kCallers);
    async::TaskGroup group(a.executor());
    for (int i = 0; i < kCallers; ++i)
      group.spawn([](Host& from, Host& to, ConnectionPtr& out) -> Task<void> {
        out = co_await from.connect(to.id(), to.addrs());
      }(a, b, results[i]));
    co_await group.join();
    for (const auto& c : results) EXPECT_EQ(c, results.front());
    EXPECT_EQ(a.connections(b.id()).size(), 1u);
    bool one_inbound = co_await eventually([&] { return b.connections(a.id()).size() == 1; });
    EXPECT_TRUE(one_inbound);
    EXPECT_EQ(swarm_of(a).dials_pending(), 0u);
    // Connected already: no new dial, the same connection.
    auto again = co_await a.connect(b.id());
    EXPECT_EQ(again, results.front());
  });
}

TEST(Host, RefusesARemoteWithAnotherPeerIdThanExpected) {
  with_hosts({loopback_config(), loopback_config()}, [](Hosts& h) -> Task<void> {
    Host& a = *h[0];
    Host& b = *h[1];
    auto impostor = crypto::PeerId::from_public_key(crypto::KeyPair::generate_ed25519().public_key());
    std::string error;
    try {
      co_await a.connect(impostor, b.addrs());
    } catch (const DialError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(impostor.to_string()), std::string::npos) << error;
    EXPECT_FALSE(a.is_connected(impostor));
    EXPECT_TRUE(a.connections().empty());
    // The right ID still connects.
    auto c = co_await a.connect(b.id(), b.addrs());
    EXPECT_EQ(c->remote_peer(), b.id());
  });
}

TEST(Host, DialErrorNamesEveryAddressTried) {
  with_hosts({loopback_config()}, [](Hosts& h) -> Task<void> {
    Host& a = *h[0];
    auto nobody = crypto::PeerId::from_public_key(crypto::KeyPair::generate_ed25519().public_key());
    std::vector<Multiaddr> addrs{Multiaddr::parse("/ip4/127.0.0.1/tcp/1"), Multiaddr::parse("/ip4/127.0.0.1/tcp/2/ws")};
    std::string error;
    try {
      co_await a.connect(nobody, addrs);
    } catch (const DialError& e) {
      error = e.what();
    }
    for (const auto& addr : addrs) EXPECT_NE(error.find(addr.to_string()), std::string::npos) << error;

    auto unknown = crypto::PeerId::from_public_key(crypto::KeyPair::generate_ed25519().public_key());
    bool refused = false;
    try {
      co_await a.connect(unknown);
    } catch (const DialError&) {
      refused = true;
    }
    EXPECT_TRUE(refused) << "a peer without addresses cannot be dialled";
  });
}

TEST(Host, AHandlerThatThrowsDoesNotHurtTheHost) {
  with_hosts({loopback_config(), loopback_config()}, [](Hosts& h) -> Task<void> {
    Host& a = *h[0];
    Host& b = *h[1];
    b.set_stream_handler("/tovrik/test/boom/1.0.0", [](StreamPtr) -> Task<void> {
      throw std::runtime_error("boom");
      co_return;
    });
    co_await a.connect(b.id(), b.addrs());
    for (int round = 0; round < 3; ++round) {
      std::vector<std::string> protocols{"/tovrik/test/boom/1.0.0"};
      auto stream = co_await a.new_stream(b.id(), std::move(protocols));
      std::vector<std::uint8_t> buffer(16);
      std::size_t n = 0;
      try {
        n = co_await stream->read_some(buffer);
      } catch (const std::exception&) {
      }
      EXPECT_EQ(n, 0u) << "the host closes the stream when the handler fails";
      stream->close();
    }
    auto rtt = co_await ping(a, b.id());
    EXPECT_GE(rtt.count(), 0);
  });
}

TEST(Host, ServesOnlyTheAddressesItsTransportsHandle) {
  auto config = loopback_config();
  config.listen_addrs.insert(config.listen_addrs.begin(), Multiaddr::parse("/ip4/127.0.0.1/udp/0/quic-v1"));
  with_hosts({config}, [](Hosts& h) -> Task<void> {
    auto addrs = h[0]->addrs();
    EXPECT_EQ(addrs.size(), 1u);
    for (const auto& a : addrs) {
      EXPECT_TRUE(a.has("tcp"));
      EXPECT_NE(a.value_for("tcp"), "0");
    }
    co_return;
  });

  HostConfig hopeless;
  hopeless.listen_addrs = {Multiaddr::parse("/ip4/127.0.0.1/udp/0/quic-v1")};
  EXPECT_THROW(with_hosts({hopeless}, [](Hosts&) -> Task<void> { co_return; }), std::runtime_error);
}

TEST(Host, UnspecifiedListenAddressIsExpandedToInterfaces) {
  HostConfig config;
  config.listen_addrs = {Multiaddr::parse("/ip4/0.0.0.0/tcp/0")};
  with_hosts({config, loopback_config()}, [](Hosts& h) -> Task<void> {
    auto addrs = h[0]->addrs();
    auto port = addrs.front().value_for("tcp");
    EXPECT_TRUE(contains(addrs, Multiaddr::parse("/ip4/127.0.0.1/tcp/" + *port)));
    for (const auto& a : addrs) EXPECT_NE(a.value_for("ip4"), "0.0.0.0");
    auto c = co_await h[1]->connect(h[0]->id(), addrs);
    EXPECT_FALSE(c->is_closed());
  });
}

TEST(Host, RunEndsCleanlyWhileConnectionsAndHandlersAreBusy) {
  bool handler_ended = false;
  with_hosts({loopback_config(), loopback_config()}, [&handler_ended](Hosts& h) -> Task<void> {
    Host& a = *h[0];
    Host& b = *h[1];
    b.set_stream_handler("/tovrik/test/forever/1.0.0", [&handler_ended](StreamPtr) -> Task<void> {
      struct Mark {
        bool& flag;
        ~Mark() { flag = true; }
      } mark{handler_ended};
      co_await async::sleep_for(std::chrono::hours(1));
    });
    co_await a.connect(b.id(), b.addrs());
    std::vector<std::string> protocols{"/tovrik/test/forever/1.0.0"};
    auto stream = co_await a.new_stream(b.id(), std::move(protocols));
    a.spawn(async::sleep_for(std::chrono::hours(1)));
    // Leave everything running: with_hosts cancels the hosts and checks that nothing is left.
  });
  EXPECT_TRUE(handler_ended);
}

TEST(Host, AStoppedHostStartsNoNewTask) {
  // A service that outlives its host (a DHT destroyed after the host's run ended) removes its
  // handler late; that must not start an identify push, or any task, in the stopped swarm.
  async::run([]() -> Task<void> {
    auto ex = co_await async::current_executor();
    auto host = make_host(ex, loopback_config());
    host->set_stream_handler("/tovrik/test/late/1.0.0", [](StreamPtr) -> Task<void> { co_return; });
    {
      async::TaskGroup group(ex);
      co_await start_host(group, *host);
      group.cancel();
      co_await group.join();
    }
    host->remove_stream_handler("/tovrik/test/late/1.0.0");
    host->spawn(async::sleep_for(std::chrono::hours(1)));
    EXPECT_EQ(swarm_of(*host).task_count(), 0u);
  }());
}

}  // namespace
}  // namespace p2p
