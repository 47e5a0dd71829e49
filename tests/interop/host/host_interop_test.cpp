// Our host against js-libp2p nodes on loopback: both directions over TCP and WebSocket, Noise and
// Yamux, identify, ping, many concurrent echo streams, and identities of every key type.

#include "echo.hpp"
#include "node_peer.hpp"
#include "test_hosts.hpp"

#include "p2p/peerstore/peerstore.hpp"
#include "p2p/protocols/ping/ping.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace p2p {
namespace {

using namespace testing;
using async::Task;
using nlohmann::json;

const char* const kInteropDir = TOVRIK_INTEROP_DIR;
const char* const kNode = TOVRIK_NODE;

bool has(const json& list, const std::string& item) {
  for (const auto& x : list)
    if (x == item) return true;
  return false;
}

async::Task<std::unique_ptr<NodePeer>> start_js(std::string key_type = "Ed25519") {
  json options{{"keyType", key_type}, {"listen", {"/ip4/127.0.0.1/tcp/0", "/ip4/127.0.0.1/tcp/0/ws"}}};
  co_return co_await NodePeer::start(kNode, kInteropDir, options);
}

HostConfig interop_config() {
  HostConfig c;
  c.listen_addrs = {Multiaddr::parse("/ip4/127.0.0.1/tcp/0"), Multiaddr::parse("/ip4/127.0.0.1/tcp/0/ws")};
  return c;
}

// Our address over the given transport, with our peer ID appended.
std::string our_addr(Host& h, bool websocket) {
  for (const auto& a : h.addrs())
    if (a.has("ws") == websocket) return a.to_string() + "/p2p/" + h.id().to_string();
  throw std::runtime_error("no such address");
}

// Checks what the js node learnt about us through identify.
void expect_js_identified_us(const json& info, Host& us) {
  EXPECT_EQ(info.value("agentVersion", ""), "tovrik/0.1.0") << info.dump();
  EXPECT_EQ(info.value("protocolVersion", ""), "ipfs/0.1.0") << info.dump();
  for (const char* p : {"/ipfs/id/1.0.0", "/ipfs/id/push/1.0.0", "/ipfs/ping/1.0.0", "/tovrik/test/echo/1.0.0"})
    EXPECT_TRUE(has(info["protocols"], p)) << p << " missing from " << info.dump();
  EXPECT_FALSE(info["listenAddrs"].empty()) << info.dump();
}

// Checks what we learnt about the js node through identify.
void expect_we_identified_js(Host& us, const crypto::PeerId& js) {
  auto record = us.peerstore().identified(js);
  EXPECT_TRUE(record.has_value());
  if (record) EXPECT_NE(record->agent_version.find("js-libp2p"), std::string::npos) << record->agent_version;
  for (const char* p : {"/ipfs/id/1.0.0", "/ipfs/ping/1.0.0", "/tovrik/test/echo/1.0.0"})
    EXPECT_TRUE(us.peerstore().supports(js, p)) << p;
  EXPECT_FALSE(us.peerstore().addrs(js).empty());
  auto key = us.peerstore().public_key(js);
  EXPECT_TRUE(key && js.matches(*key));
}

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(std::filesystem::path(kInteropDir) / "node_modules"))
      GTEST_FAIL() << "the npm test peers are not installed in " << kInteropDir << ": run scripts/setup.sh";
  }
};

class InteropOverTransport : public Interop, public ::testing::WithParamInterface<bool> {};

TEST_P(InteropOverTransport, JsDialsUsThenBothIdentifyAndPing) {
  bool ws = GetParam();
  auto config = interop_config();
  with_hosts({config}, [ws](Hosts& h) -> Task<void> {
    Host& us = *h[0];
    us.set_stream_handler(kEchoProtocol, serve_echo);
    auto js = co_await start_js();
    auto js_id = crypto::PeerId::parse(js->peer_id());

    json request1{{"cmd", "dial"}, {"addr", our_addr(us, ws)}};
    auto dialled = co_await js->command(request1);
    EXPECT_EQ(dialled["peer"], us.id().to_string());
    json request2{{"cmd", "identified"}, {"peer", us.id().to_string()}};
    auto info = co_await js->command(request2);
    expect_js_identified_us(info, us);
    co_await wait_identified(us, js_id);
    expect_we_identified_js(us, js_id);

    json request3{{"cmd", "connections"}, {"peer", us.id().to_string()}};
    auto conns = co_await js->command(request3);
    EXPECT_EQ(conns["connections"].size(), 1u) << conns.dump();
    for (const auto& c : conns["connections"]) {
      EXPECT_EQ(c["encryption"], "/noise");
      EXPECT_EQ(c["multiplexer"], "/yamux/1.0.0");
      EXPECT_EQ(c["remoteAddr"].get<std::string>().find("/ws") != std::string::npos, ws) << c.dump();
    }
    auto inbound = us.connections(js_id);
    EXPECT_EQ(inbound.size(), 1u);
    if (!inbound.empty()) {
      EXPECT_EQ(inbound[0]->direction(), Direction::inbound);
      EXPECT_EQ(inbound[0]->transport(), ws ? "ws" : "tcp");
    }

    json request4{{"cmd", "ping"}, {"peer", us.id().to_string()}};
    auto pinged = co_await js->command(request4);
    EXPECT_GE(pinged["rtt"].get<double>(), 0);
    auto rtt = co_await ping(us, js_id);
    EXPECT_GE(rtt.count(), 0);
    json request5{{"cmd", "stop"}};
    co_await js->command(request5);
  });
}

TEST_P(InteropOverTransport, WeDialJsThenBothIdentifyAndPing) {
  bool ws = GetParam();
  with_hosts({interop_config()}, [ws](Hosts& h) -> Task<void> {
    Host& us = *h[0];
    us.set_stream_handler(kEchoProtocol, serve_echo);
    auto js = co_await start_js();
    auto js_id = crypto::PeerId::parse(js->peer_id());
    std::vector<Multiaddr> addrs{Multiaddr::parse(js->addr(ws))};
    auto connection = co_await us.connect(js_id, addrs);
    EXPECT_EQ(connection->remote_peer(), js_id);
    EXPECT_EQ(connection->transport(), ws ? "ws" : "tcp");
    co_await wait_identified(us, js_id);
    expect_we_identified_js(us, js_id);
    json request6{{"cmd", "identified"}, {"peer", us.id().to_string()}};
    auto info = co_await js->command(request6);
    expect_js_identified_us(info, us);
    EXPECT_NE(info.value("observedAddr", "").find("/ip4/127.0.0.1/tcp/"), std::string::npos) << info.dump();

    auto rtt = co_await ping(us, js_id);
    EXPECT_GE(rtt.count(), 0);
    json request7{{"cmd", "ping"}, {"peer", us.id().to_string()}};
    auto pinged = co_await js->command(request7);
    EXPECT_GE(pinged["rtt"].get<double>(), 0);
    EXPECT_EQ(us.connections(js_id).size(), 1u) << "the js ping reused our connection";
    json request8{{"cmd", "stop"}};
    co_await js->command(request8);
  });
}

INSTANTIATE_TEST_SUITE_P(Transports, InteropOverTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("WebSocket") : std::string("Tcp"); });

TEST_F(Interop, SixtyFourConcurrentStreamsEchoOneMebibyteEachWay) {
  with_hosts({interop_config()}, [](Hosts& h) -> Task<void> {
    Host& us = *h[0];
    us.set_stream_handler(kEchoProtocol, serve_echo);
    auto js = co_await start_js();
    auto js_id = crypto::PeerId::parse(js->peer_id());
    std::vector<Multiaddr> addrs{Multiaddr::parse(js->addr(false))};
    co_await us.connect(js_id, addrs);
    constexpr int kStreams = 64;
    constexpr std::size_t kSize = 1 << 20;

    // Ours through the js echo handler.
    const int identical = co_await echo_concurrently(us, js_id, kStreams, kSize, 100);
    EXPECT_EQ(identical, kStreams);

    // The js node's through ours, on the same connection.
    json echo_request{{"cmd", "echo"}, {"peer", us.id().to_string()}, {"streams", kStreams}, {"size", kSize}, {"seed", 1}};
    auto answer = co_await js->command(echo_request, std::chrono::seconds(90));
    EXPECT_EQ(answer["identical"], kStreams) << answer.dump();
    EXPECT_EQ(us.connections(js_id).size(), 1u);
    json request9{{"cmd", "stop"}};
    co_await js->command(request9);
  });
}

class InteropKeyTypes : public Interop, public ::testing::WithParamInterface<const char*> {};

TEST_P(InteropKeyTypes, JsPeerWithThisKeyConnectsBothWays) {
  std::string key_type = GetParam();
  with_hosts({interop_config(), interop_config()}, [key_type](Hosts& h) -> Task<void> {
    Host& listener = *h[0];
    Host& dialer = *h[1];
    for (auto& host : h) host->set_stream_handler(kEchoProtocol, serve_echo);
    auto js = co_await start_js(key_type);
    auto js_id = crypto::PeerId::parse(js->peer_id());

    // The js node dials one of our hosts...
    json request10{{"cmd", "dial"}, {"addr", our_addr(listener, false)}};
    co_await js->command(request10);
    co_await wait_identified(listener, js_id);
    expect_we_identified_js(listener, js_id);
    auto key = listener.peerstore().public_key(js_id);
    EXPECT_TRUE(key.has_value());
    if (key) EXPECT_EQ(crypto::key_type_name(key->type()), key_type == "secp256k1" ? "Secp256k1" : key_type);
    auto rtt = co_await ping(listener, js_id);
    EXPECT_GE(rtt.count(), 0);

    // ...and the other dials it.
    std::vector<Multiaddr> addrs{Multiaddr::parse(js->addr(false))};
    co_await dialer.connect(js_id, addrs);
    co_await wait_identified(dialer, js_id);
    json request11{{"cmd", "identified"}, {"peer", dialer.id().to_string()}};
    auto info = co_await js->command(request11);
    expect_js_identified_us(info, dialer);
    json request12{{"cmd", "ping"}, {"peer", dialer.id().to_string()}};
    auto back = co_await js->command(request12);
    EXPECT_GE(back["rtt"].get<double>(), 0);
    json request13{{"cmd", "stop"}};
    co_await js->command(request13);
  });
}

INSTANTIATE_TEST_SUITE_P(Keys, InteropKeyTypes, ::testing::Values("RSA", "secp256k1"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace p2p
