// A connection left without traffic stays open: the keep-alive pings it every 15 s. Takes 40 s.

#include "node_fixtures.hpp"

#include "p2p/protocols/ping/ping.hpp"

using namespace ondrel;
using namespace ondrel::testing;

TEST(NodeKeepAlive, IdleConnectionStaysOpenForFortySeconds) {
  p2p::async::run([]() -> Task<void> {
    const auto ex = co_await p2p::async::current_executor();
    Peer a(ex, memory_config(), loopback());
    Peer b(ex, memory_config(), loopback());
    co_await a.start();
    co_await b.start();
    // b counts the pings a sends it and answers them as usual.
    auto pings_from_a = std::make_shared<int>(0);
    const auto a_id = a.host()->id();
    b.host()->set_stream_handler(std::string(p2p::kPingProtocol), [pings_from_a, a_id](p2p::StreamPtr s) -> Task<void> {
      if (s->remote_peer() == a_id) ++*pings_from_a;
      return p2p::handle_ping_stream(std::move(s));
    });
    std::vector<std::string> peers{provider_addr(b)};
    co_await a.bootstrap(peers);
    const auto id = b.host()->id();
    const auto before = a.host()->connections(id);
    EXPECT_EQ(before.size(), 1u);
    co_await p2p::async::sleep_for(40s);
    const auto after = a.host()->connections(id);
    EXPECT_EQ(after.size(), 1u);
    if (!before.empty() && !after.empty()) {
      EXPECT_EQ(before.front(), after.front()) << "the connection was replaced";
      EXPECT_FALSE(after.front()->is_closed());
    }
    // Cycles at 15 s and 30 s, each pinging b over that same connection.
    EXPECT_GE(*pings_from_a, 2) << "the keep-alive did not ping the idle peer";
    co_await a.close();
    co_await b.close();
  }());
}
