// Two or more exchanges (and hand-played peers) on in-memory hosts.
#include "harness.hpp"
#include "../../interop/seeded_bytes.hpp"

#include "p2p/ipld/dag_add.hpp"
#include "p2p/ipld/dag_pb.hpp"
#include "p2p/multiformats/multicodec.hpp"
#include "p2p/multiformats/varint.hpp"
#include "p2p/protocols/bitswap/cid_prefix.hpp"

#include <gtest/gtest.h>

using namespace p2p;
using namespace p2p::bitswap;
using namespace p2p::bitswap::testing;
using async::Task;
using Nodes = std::vector<std::unique_ptr<Node>>;
using namespace std::chrono_literals;

namespace {

Bytes pattern(std::size_t size, std::uint32_t seed) { return tovrik::testing::xorshift_low_bytes(size, seed); }

Cid put_block(ipld::BlockStore& store, std::string_view data) {
  Cid cid = Cid::of(codec::raw, as_bytes(data));
  store.put(cid, as_bytes(data));
  return cid;
}

// Fetches the file under `root` through `session`, walking its links, and gives its bytes.
Task<std::optional<Bytes>> fetch_file(Session& session, Cid root, std::optional<crypto::PeerId> hint) {
  Bytes out;
  std::vector<Cid> stack{root};
  while (!stack.empty()) {
    Cid cid = stack.back();
    stack.pop_back();
    auto block = co_await session.get_block(cid, hint, 5s);
    if (!block) co_return std::nullopt;
    if (cid.codec() == codec::raw) {
      out.insert(out.end(), block->begin(), block->end());
      continue;
    }
    ipld::PbNode node = ipld::decode_dag_pb(*block);
    for (auto link = node.links.rbegin(); link != node.links.rend(); ++link) stack.push_back(link->hash);
  }
  co_return out;
}

}  // namespace

TEST(Exchange, FetchesAFileDagFromTheHintedPeer) {
  with_nodes(3, [](FakeWorld&, Nodes& n) -> Task<void> {
    Node& fetcher = *n[0];
    Node& provider = *n[1];
    Bytes file = pattern(3 * 1024 * 1024 + 12345, 7);
    ipld::DagOptions options;
    options.chunk_size = 65536;
    options.max_links = 8;  // three levels of File nodes
    Cid root = ipld::add_bytes(*provider.store, file, options);
    co_await fetcher.host.connect(n[2]->id());  // connected, but holds nothing

    auto session = fetcher.bitswap.new_session();
    auto fetched = co_await fetch_file(*session, root, provider.id());
    EXPECT_TRUE(fetched && *fetched == file);
    EXPECT_EQ(fetcher.store->count(), provider.store->count());
    EXPECT_EQ(fetcher.bitswap.stats().blocks_received, provider.store->count());
    EXPECT_EQ(fetcher.bitswap.stats().unwanted_blocks, 0u);
    EXPECT_EQ(fetcher.bitswap.active_wants(), 0u);
    EXPECT_EQ(session->peers(), std::vector<crypto::PeerId>{provider.id()});
    bool drained = co_await eventually([&] { return provider.bitswap.peer_wants(fetcher.id()) == 0; });
    EXPECT_TRUE(drained);
    // One long-lived stream each way carried every message.
    EXPECT_EQ(provider.host.inbound_streams(kProtocol120), 1u);
    EXPECT_EQ(fetcher.host.inbound_streams(kProtocol120), 1u);
  });
}

TEST(Exchange, BatchGetOfSeventyBlocks) {
  with_nodes(2, [](FakeWorld&, Nodes& n) -> Task<void> {
    Node& fetcher = *n[0];
    Node& provider = *n[1];
    std::vector<Cid> cids;
    std::map<Bytes, Bytes> expected;
    for (int i = 0; i < 70; ++i) {
      Bytes data = pattern(1000 + static_cast<std::size_t>(i) * 977, static_cast<std::uint32_t>(i));
      Cid cid = Cid::of(codec::raw, data);
      provider.store->put(cid, data);
      cids.push_back(cid);
      expected[cid.bytes()] = data;
    }
    Cid missing = Cid::of(codec::raw, as_bytes("nobody has this"));
    cids.insert(cids.begin() + 40, missing);

    auto got = co_await fetcher.bitswap.get_blocks_batch(cids, provider.id(), 500ms, 32);
    EXPECT_EQ(got.size(), 70u);
    EXPECT_TRUE(got == expected);
    EXPECT_FALSE(got.contains(missing.bytes()));
    EXPECT_EQ(fetcher.bitswap.active_wants(), 0u);
    for (const Cid& cid : cids) EXPECT_EQ(fetcher.store->has(cid), cid != missing);
  });
}

TEST(Exchange, AnAbsentBlockTimesOutAndItsWantIsWithdrawn) {
  with_nodes(2, [](FakeWorld&, Nodes& n) -> Task<void> {
    Node& fetcher = *n[0];
    Node& provider = *n[1];
    Cid absent = Cid::of(codec::raw, as_bytes("absent"));
    std::optional<Bytes> result = Bytes{1};
    bool seen_by_provider = false;
    co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
      g.spawn([](Node& f, Cid c, crypto::PeerId hint, std::optional<Bytes>& out) -> Task<void> {
        out = co_await f.bitswap.get_block(c, hint, 300ms);
      }(fetcher, absent, provider.id(), result));
      seen_by_provider = co_await eventually([&] { return provider.bitswap.peer_wants(fetcher.id()) == 1; });
      co_await eventually([&] { return fetcher.bitswap.active_wants() == 0; });
    });
    EXPECT_TRUE(seen_by_provider);
    EXPECT_FALSE(result);
    EXPECT_EQ(fetcher.bitswap.active_wants(), 0u);
    bool cancelled = co_await eventually([&] { return provider.bitswap.peer_wants(fetcher.id()) == 0; });
    EXPECT_TRUE(cancelled);
  });
}

TEST(Exchange, ACancelledFetchWithdrawsItsWant) {
  with_nodes(2, [](FakeWorld&, Nodes& n) -> Task<void> {
    Node& fetcher = *n[0];
    Node& provider = *n[1];
    Cid absent = Cid::of(codec::raw, as_bytes("never"));
    async::TaskGroup group(co_await async::current_executor());
    auto handle = group.spawn([](Node& f, Cid c, crypto::PeerId hint) -> Task<void> {
      co_await f.bitswap.get_block(c, hint, 60s);
    }(fetcher, absent, provider.id()));
    bool asked = co_await eventually([&] { return provider.bitswap.peer_wants(fetcher.id()) == 1; });
    EXPECT_TRUE(asked);
    handle.cancel();
    co_await group.join();
    EXPECT_EQ(fetcher.bitswap.active_wants(), 0u);
    bool cancelled = co_await eventually([&] { return provider.bitswap.peer_wants(fetcher.id()) == 0; });
    EXPECT_TRUE(cancelled);
  });
}

TEST(Exchange, ConcurrentFetchesOfOneBlockShareOneWant) {
  with_nodes(2, [](FakeWorld&, Nodes& n) -> Task<void> {
    Node& fetcher = *n[0];
    Node& provider = *n[1];
    Cid cid = put_block(*provider.store, "shared");
    std::vector<std::optional<Bytes>> results(4);
    {
      async::TaskGroup group(co_await async::current_executor());
      for (auto& r : results) {
        group.spawn([](Node& f, Cid c, crypto::PeerId hint, std::optional<Bytes>& out) -> Task<void> {
          out = co_await f.bitswap.get_block(c, hint, 5s);
        }(fetcher, cid, provider.id(), r));
      }
      co_await group.join();
    }
    for (auto& r : results) EXPECT_EQ(r, to_bytes("shared"));
    EXPECT_EQ(provider.bitswap.stats().blocks_sent, 1u);
    EXPECT_EQ(fetcher.bitswap.stats().blocks_received, 1u);
  });
}

TEST(Exchange, AsksEveryoneWhenTheHintHasNothing) {
  with_nodes(4, [](FakeWorld&, Nodes& n) -> Task<void> {
    Node& fetcher = *n[0];
    Node& hint = *n[1];
    Node& holder = *n[3];
    Cid cid = put_block(*holder.store, "found elsewhere");
    for (int i = 1; i < 4; ++i) co_await fetcher.host.connect(n[i]->id());

    auto session = fetcher.bitswap.new_session();
    auto block = co_await session->get_block(cid, hint.id(), 5s);
    EXPECT_EQ(block, to_bytes("found elsewhere"));
    EXPECT_EQ(session->peers(), std::vector<crypto::PeerId>{holder.id()});
    EXPECT_EQ(hint.bitswap.stats().blocks_sent, 0u);
    EXPECT_GE(hint.bitswap.stats().presences_sent, 1u);  // its DONT_HAVE moved the fetch on
    // The peers that did not have it kept the want until the block arrived; then it was cancelled.
    bool cancelled = co_await eventually([&] {
      return hint.bitswap.peer_wants(fetcher.id()) == 0 && n[2]->bitswap.peer_wants(fetcher.id()) == 0;
    });
    EXPECT_TRUE(cancelled);
  });
}

TEST(Exchange, PeersThatConnectLaterAreAsked) {
  with_nodes(3, [](FakeWorld&, Nodes& n) -> Task<void> {
    Node& fetcher = *n[0];
    Node& empty = *n[1];
    Node& late = *n[2];
    Cid cid = put_block(*late.store, "arrives with a new peer");
    std::optional<Bytes> result;
    co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
      g.spawn([](Node& f, Cid c, crypto::PeerId hint, std::optional<Bytes>& out) -> Task<void> {
        out = co_await f.bitswap.get_block(c, hint, 5s);
      }(fetcher, cid, empty.id(), result));
      co_await eventually([&] { return empty.bitswap.stats().presences_sent > 0; });  // DONT_HAVE
      co_await fetcher.host.connect(late.id());
      co_await eventually([&] { return result.has_value(); });
    });
    EXPECT_EQ(result, to_bytes("arrives with a new peer"));
  });
}

TEST(Exchange, WithoutAHintConnectedPeersAreAsked) {
  with_nodes(3, [](FakeWorld&, Nodes& n) -> Task<void> {
    Node& fetcher = *n[0];
    Cid cid = put_block(*n[2]->store, "somewhere");
    co_await fetcher.host.connect(n[1]->id());
    co_await fetcher.host.connect(n[2]->id());
    auto block = co_await fetcher.bitswap.get_block(cid, std::nullopt, 5s);
    EXPECT_EQ(block, to_bytes("somewhere"));
    EXPECT_TRUE(fetcher.store->has(cid));
  });
}

namespace {
// Names one peer of the world as the provider of everything.
class FixedRouter final : public ProviderRouter {
 public:
  Task<std::vector<PeerInfo>> find_providers(const Cid&, std::size_t count) override {
    ++calls;
    co_return providers;
  }
  std::vector<PeerInfo> providers;
  int calls = 0;
};
}  // namespace

TEST(Exchange, FindsProvidersWhenNoConnectedPeerHasTheBlock) {
  auto router = std::make_shared<FixedRouter>();
  with_nodes(
      3,
      [&](FakeWorld&, Nodes& n) -> Task<void> {
        Node& fetcher = *n[0];
        Node& provider = *n[2];
        Cid cid = put_block(*provider.store, "only at a provider");
        router->providers = {PeerInfo{crypto::PeerId::random(), {}}, PeerInfo{provider.id(), {}}};
        co_await fetcher.host.connect(n[1]->id());  // connected, without the block

        auto block = co_await fetcher.bitswap.get_block(cid, std::nullopt, 5s);
        EXPECT_EQ(block, to_bytes("only at a provider"));
        EXPECT_GE(router->calls, 1);
        EXPECT_TRUE(fetcher.host.is_connected(provider.id()));
      },
      quick_config(), router);
}

TEST(Exchange, LocalBlocksWakeWaitersAndReachPeersThatAsked) {
  with_nodes(2, [](FakeWorld&, Nodes& n) -> Task<void> {
    Node& a = *n[0];
    Node& b = *n[1];
    Cid local = Cid::of(codec::raw, as_bytes("made here"));
    Cid later = Cid::of(codec::raw, as_bytes("b gets it later"));
    std::optional<Bytes> local_result, remote_result;
    co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
      g.spawn([](Node& node, Cid c, std::optional<Bytes>& out) -> Task<void> {
        out = co_await node.bitswap.get_block(c, std::nullopt, 5s);
      }(a, local, local_result));
      g.spawn([](Node& node, Cid c, crypto::PeerId hint, std::optional<Bytes>& out) -> Task<void> {
        out = co_await node.bitswap.get_block(c, hint, 5s);
      }(a, later, b.id(), remote_result));
      co_await eventually([&] { return b.bitswap.peer_wants(a.id()) >= 1; });
      a.store->put(local, as_bytes("made here"));
      a.bitswap.notify_new_blocks(std::vector<Cid>{local});
      b.store->put(later, as_bytes("b gets it later"));
      std::vector<std::pair<Cid, Bytes>> added{{later, to_bytes("b gets it later")}};
      b.bitswap.notify_new_blocks(added);
      co_await eventually([&] { return local_result && remote_result; });
    });
    EXPECT_EQ(local_result, to_bytes("made here"));
    EXPECT_EQ(remote_result, to_bytes("b gets it later"));
  });
}

TEST(Exchange, IdentityCidsNeedNoPeer) {
  with_nodes(1, [](FakeWorld&, Nodes& n) -> Task<void> {
    Cid inline_cid = Cid::v1(codec::raw, Multihash::digest(hash_code::identity, as_bytes("tiny")));
    auto block = co_await n[0]->bitswap.get_block(inline_cid, std::nullopt, 10ms);
    EXPECT_EQ(block, to_bytes("tiny"));
  });
}

// --- Hand-played peers -------------------------------------------------------------------------

TEST(Exchange, ABlockThatDoesNotMatchItsCidIsNeverStored) {
  with_nodes(1, [](FakeWorld& world, Nodes& n) -> Task<void> {
    Node& fetcher = *n[0];
    ScriptedPeer liar(co_await async::current_executor(), world);
    liar.listen({kProtocol120});
    const Bytes real = to_bytes("the real block");
    const Cid cid = Cid::of(codec::raw, real);

    std::optional<Bytes> result;
    co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
      g.spawn([](Node& f, Cid c, crypto::PeerId hint, std::optional<Bytes>& out) -> Task<void> {
        out = co_await f.bitswap.get_block(c, hint, 5s);
      }(fetcher, cid, liar.host.id(), result));
      co_await eventually([&] { return !liar.received.empty(); });
      EXPECT_EQ(liar.received.at(0).wants.at(0).cid, cid);

      // The prefix of the wanted CID with other bytes, twice, then a forged v0 block.
      Message forged;
      forged.blocks = {Block{Cid::of(codec::raw, as_bytes("forgery")), to_bytes("forgery")}};
      co_await liar.send(fetcher.id(), forged);
      co_await liar.send(fetcher.id(), forged);
      co_await liar.send(fetcher.id(), forged, Version::v100);
      co_await eventually([&] { return fetcher.bitswap.stats().unwanted_blocks >= 2; });
      EXPECT_FALSE(fetcher.store->has(cid));
      EXPECT_FALSE(fetcher.store->has(forged.blocks[0].cid));
      EXPECT_FALSE(result);

      // The real block is still taken afterwards, once.
      Message honest;
      honest.blocks = {Block{cid, real}};
      co_await liar.send(fetcher.id(), honest);
      co_await liar.send(fetcher.id(), honest);
      co_await eventually([&] { return result.has_value(); });
    });
    EXPECT_EQ(result, real);
    EXPECT_TRUE(fetcher.store->has(cid));
    EXPECT_EQ(fetcher.store->count(), 1u);
    EXPECT_EQ(fetcher.bitswap.stats().blocks_received, 1u);
    co_await liar.host.shutdown();
  });
}

TEST(Exchange, MalformedAndOversizeMessagesAreDropped) {
  with_nodes(2, [](FakeWorld& world, Nodes& n) -> Task<void> {
    Node& server = *n[0];
    ScriptedPeer rogue(co_await async::current_executor(), world);
    rogue.listen({kProtocol120});
    Cid held = put_block(*server.store, "held");

    // Garbage in a frame: dropped, the stream stays usable.
    const Bytes garbage{0x0a, 0x7f, 0x01};
    co_await rogue.send_frame(server.id(), kProtocol120, garbage);
    Message want;
    want.wants = {WantEntry{held, 1, false, WantType::block, false}};
    co_await rogue.send(server.id(), want);
    bool served = co_await eventually([&] { return !rogue.received.empty(); });
    EXPECT_TRUE(served);
    EXPECT_EQ(server.bitswap.stats().malformed_messages, 1u);

    // A length above the limit ends that stream without reading the body.
    Bytes huge_length;
    varint::append(huge_length, kMaxMessageSize + 1);
    co_await rogue.send_raw(server.id(), kProtocol110, huge_length);
    co_await eventually([&] { return server.bitswap.stats().malformed_messages == 2; });
    EXPECT_EQ(server.bitswap.stats().malformed_messages, 2u);

    // The exchange still works for everyone.
    Cid other = put_block(*n[1]->store, "still fine");
    auto block = co_await server.bitswap.get_block(other, n[1]->id(), 5s);
    EXPECT_EQ(block, to_bytes("still fine"));
    co_await rogue.host.shutdown();
  });
}

TEST(Exchange, SpeaksToOlderPeersInTheirVersion) {
  struct Case {
    std::string protocol;
    Version version;
    Cid cid;
    Bytes data;
  };
  const Bytes node = ipld::encode_dag_pb(ipld::PbNode{{}, to_bytes("old style node")});
  std::vector<Case> cases = {
      {kProtocol110, Version::v110, Cid::of(codec::raw, as_bytes("raw leaf")), to_bytes("raw leaf")},
      {kProtocol100, Version::v100, ipld::dag_pb_cid(node, 0), node},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    with_nodes(1, [&](FakeWorld& world, Nodes& n) -> Task<void> {
      Node& fetcher = *n[0];
      ScriptedPeer old(co_await async::current_executor(), world);
      old.listen({c.protocol});
      std::optional<Bytes> result;
      co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
        g.spawn([](Node& f, Cid cid, crypto::PeerId hint, std::optional<Bytes>& out) -> Task<void> {
          out = co_await f.bitswap.get_block(cid, hint, 5s);
        }(fetcher, c.cid, old.host.id(), result));
        co_await eventually([&] { return !old.received.empty(); });
        const WantEntry& w = old.received.at(0).wants.at(0);
        EXPECT_EQ(w.cid, c.cid);
        EXPECT_EQ(w.type, WantType::block);  // no want-have before 1.2.0
        Message reply;
        reply.blocks = {Block{c.cid, c.data}};
        co_await old.send(fetcher.id(), reply, c.version, c.protocol);
        co_await eventually([&] { return result.has_value(); });
      });
      EXPECT_EQ(result, c.data);
      co_await old.host.shutdown();
    });
  }
}

TEST(Exchange, AFloodOfWantsIsBounded) {
  BitswapConfig config = quick_config();
  config.max_wants_per_peer = 100;
  with_nodes(
      1,
      [](FakeWorld& world, Nodes& n) -> Task<void> {
        Node& server = *n[0];
        ScriptedPeer flooder(co_await async::current_executor(), world);
        flooder.listen({kProtocol120});
        Message flood;
        for (int i = 0; i < 5000; ++i) {
          flood.wants.push_back(WantEntry{Cid::of(codec::raw, as_bytes(std::to_string(i))), 1, false, WantType::block, false});
        }
        co_await flooder.send(server.id(), flood);
        co_await eventually([&] { return server.bitswap.stats().wants_dropped > 0; });
        EXPECT_EQ(server.bitswap.peer_wants(flooder.host.id()), 100u);
        EXPECT_EQ(server.bitswap.stats().wants_dropped, 4900u);
        co_await flooder.host.shutdown();
      },
      config);
}
