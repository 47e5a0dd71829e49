// File add and fetch on one node: chunking, announcements, the DAG walk, the provider hint,
// batch prefetch, output modes and CID forms.

#include "node_fixtures.hpp"

#include "p2p/ipld/dag_pb.hpp"
#include "p2p/ipld/unixfs.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ondrel;
using namespace ondrel::testing;
namespace fs = std::filesystem;

namespace {

// A dag-pb node with `links` (named when `names` is given) and UnixFS `data`, stored in `store`.
p2p::Cid put_pb(p2p::ipld::BlockStore& store, const std::vector<p2p::Cid>& links, std::optional<p2p::ipld::UnixfsData> data,
                bool named = false) {
  p2p::ipld::PbNode node;
  for (std::size_t i = 0; i < links.size(); ++i) {
    // Each link starts with no name and no size. With `named` set, the links are called "entry0",
    // "entry1" and so on in link order, which is how the directory case gets named entries.
    p2p::ipld::PbLink link{links[i], std::nullopt, std::nullopt};
    if (named) link.name = "entry" + std::to_string(i);
    node.links.push_back(link);
  }
  // With `data` absent the node has no Data field at all. That is different from a UnixFS value
  // whose data is empty, and the fetch cases test both.
  if (data) node.data = p2p::ipld::encode_unixfs(*data);
  const Bytes block = p2p::ipld::encode_dag_pb(node);
  // The CID is computed from the encoded block, so the same links and data always give the same
  // CID.
  const auto cid = p2p::ipld::dag_pb_cid(block, 1);
  // The block goes into the store before the CID is returned, so a peer built on this store
  // resolves it locally and asks no exchange for it.
  store.put(cid, block);
  return cid;
}

// Only the type and the optional inline data are set. Directory cases leave `data` empty.
p2p::ipld::UnixfsData unixfs(p2p::ipld::UnixfsType type, std::optional<Bytes> data = std::nullopt) {
  p2p::ipld::UnixfsData d;
  d.type = type;
  d.data = std::move(data);
  return d;
}

// Copies the bytes one for one into chars, so fetched content can be compared with string
// literals.
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A node with `exchange` handed in (sharing the node's store), offline, on loopback.
Task<std::unique_ptr<Peer>> node_with(std::shared_ptr<FakeExchange> exchange, Config config = memory_config()) {
  PeerComponents components = loopback();
  // Each node gets a fresh memory store, so block counts and local hits belong to that test alone.
  components.blockstore = std::make_shared<p2p::ipld::MemoryBlockStore>();
  components.exchange = exchange;
  // The fake exchange writes every block it hands out into this same store. A block fetched once
  // is then local to the node.
  exchange->store = components.blockstore;
  // The caller owns the returned node and must close() it before the coroutine ends.
  co_return co_await Peer::started(co_await p2p::async::current_executor(), config, components);
}

// What `op` threw, as "Type: message", or "" when it threw nothing.
template <class T>
Task<std::string> failure_of(Task<T> op) {
  // The specific handlers come before std::exception. If they came after it, the std::exception
  // handler would also catch those types and they would all come out as "other: ...".
  try {
    co_await std::move(op);
  } catch (const BlockNotFoundError& e) {
    co_return "BlockNotFoundError: " + std::string(e.what());
  } catch (const p2p::async::TimeoutError& e) {
    // Only the type is kept, so the tests do not depend on the timeout's wording.
    co_return "TimeoutError";
  } catch (const p2p::DecodeError& e) {
    co_return "DecodeError";
  } catch (const std::exception& e) {
    co_return "other: " + std::string(e.what());
  }
  // An empty string means the operation finished normally. The fetch tests compare against "" to
  // assert success.
  co_return std::string();
}

}  // namespace

TEST(NodeAdd, ChunkSizeComesFromTheChunkerAlone) {
  struct Case {
    std::optional<AddParams> params;
    std::size_t blocks;  // leaves, then nodes of at most 174 links each, up to the root
    std::size_t first_leaf;
  } cases[] = {
      {std::nullopt, 2 + 1, 262144},
      {AddParams{}, 2 + 1, 262144},
      // Only the chunker is passed on: layout, leaf format and links per node stay the builder's.
      {AddParams{.chunker = "size-1000", .layout = "trickle", .raw_leaves = false, .max_links = 3}, 300 + 2 + 1, 1000},
  };
  // 300000 bytes in 262144-byte chunks make 262144 + 37856, two leaves under one root, 3 blocks.
  // With size-1000 there are 300 leaves. At most 174 links per node, that needs two inner nodes
  // (174 + 126) plus one root: 303 blocks.
  const Bytes data = pattern(300000);
  std::vector<std::string> roots;
  for (const auto& c : cases) {
    p2p::async::run([&]() -> Task<void> {
      // A fresh peer per case keeps count() limited to the blocks of this case's add.
      Peer peer(co_await p2p::async::current_executor(), memory_config(), loopback());
      co_await peer.start();
      std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
      // The callback receives (written, total) pairs. The last pair must report the whole 300000
      // bytes as both written and total.
      const auto root = co_await peer.add_bytes(data, c.params, std::nullopt,
                                                [&](std::uint64_t w, std::uint64_t t) { progress.emplace_back(w, t); });
      roots.push_back(root.cid());
      EXPECT_EQ(root.raw_data(), std::nullopt);
      EXPECT_TRUE(root.links().empty());
      EXPECT_EQ(peer.block_store()->count(), c.blocks);
      // Follows the first link down from the root until it reaches a block that is not dag-pb.
      // That block is the first leaf, whose size shows the chunk size used.
      auto first = p2p::Cid::parse(root.cid());
      while (first.codec() == p2p::codec::dag_pb)
        first = p2p::ipld::decode_dag_pb(*peer.block_store()->get(first)).links.front().hash;
      // Raw leaves are expected even in the case that passes raw_leaves = false, because only the
      // chunker is taken from the params.
      EXPECT_EQ(first.codec(), p2p::codec::raw);
      EXPECT_EQ(peer.block_store()->size_of(first), c.first_leaf);
      EXPECT_FALSE(progress.empty());
      if (!progress.empty()) {
        EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{300000, 300000}));
      }
      co_await peer.close();
    }());
  }
  // Passing no params and passing default params give the same root. Changing the chunker changes
  // it.
  EXPECT_EQ(roots[0], roots[1]);
  EXPECT_NE(roots[1], roots[2]);
}

TEST(NodeAdd, PathBytesAndStreamGiveOneRoot) {
  TempDir dir;
  // 700000 bytes span three default-size chunks, so all three entry points build a multi-leaf DAG.
  const Bytes data = pattern(700000, 3);
  const auto file = dir.path() / "input.bin";
  // Written in binary mode, so the file holds exactly the bytes of `data`.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  p2p::async::run([&]() -> Task<void> {
    Peer peer(co_await p2p::async::current_executor(), memory_config(), loopback());
    co_await peer.start();
    const auto from_bytes = co_await peer.add_bytes(data);
    const auto from_path = co_await peer.add_file(file.string());
    std::istringstream in(std::string(data.begin(), data.end()));
    const auto from_stream = co_await peer.add_stream(in);
    // The same bytes given as memory, a file path or a stream must produce an equal root.
    EXPECT_EQ(from_path, from_bytes);
    EXPECT_EQ(from_stream, from_bytes);
    {
      // A missing path fails with no dedicated error type. Only the "other:" prefix is checked,
      // because the message text comes from the platform.
      const auto missing = co_await failure_of(peer.add_file((dir.path() / "missing").string()));
      EXPECT_EQ(missing.substr(0, 6), "other:");
    }
    co_await peer.close();
  }());
}

TEST(NodeAdd, RootIsAnnouncedInTheBackgroundAndFailuresAreOnlyLogged) {
  struct Case {
    bool offline;
    bool provide_fails;
  } cases[] = {{true, false}, {false, false}, {false, true}};
  for (const auto& c : cases) {
    // A new capture per case. Its destructor resets logging, so no lines carry over between cases.
    LogCapture log;
    auto routing = std::make_shared<FakeRouting>();
    routing->fail_provide = c.provide_fails;
    std::string cid;
    p2p::async::run([&]() -> Task<void> {
      PeerComponents components = loopback();
      // Routing is handed in only online. The offline node is built without one.
      if (!c.offline) components.routing = routing;
      Peer peer(co_await p2p::async::current_executor(), memory_config(c.offline), components);
      co_await peer.start();
      cid = (co_await peer.add_bytes(bytes_of("announce me"))).cid();
      co_await p2p::async::sleep_for(50ms);  // the announcement runs after the add returned
      co_await peer.close();
    }());
    // FakeRouting records the key before it throws, so the failing case also expects exactly the
    // root CID in `provided`.
    EXPECT_EQ(routing->provided, c.offline ? std::vector<std::string>{} : std::vector<std::string>{cid});
    // The logged line ends with the runtime_error text from FakeRouting. The add itself has
    // already succeeded at this point.
    EXPECT_EQ(log.count("Failed to provide " + cid + " to DHT: no peers to take the record"), c.provide_fails ? 1u : 0u);
    if (c.offline) {
      // Offline, not one captured line mentions "provide" at all.
      EXPECT_EQ(log.count("provide"), 0u);
    }
  }
}

TEST(NodeFetch, ContentFollowsTheCodecAndTheUnixfsType) {
  using p2p::ipld::UnixfsType;
  auto store = std::make_shared<p2p::ipld::MemoryBlockStore>();
  // The blocks are put into a store that is later given to the peer, so every fetch in this test
  // is served locally.
  const auto first = put_block(*store, p2p::codec::raw, bytes_of("first entry"));
  const auto second = put_block(*store, p2p::codec::raw, bytes_of("second entry"));
  std::vector<p2p::Cid> entries{first, second};
  // Cases: a file node with links gives its children joined in link order and ignores its own
  // inline data. A directory gives only its first entry. dag-cbor and dag-json blocks give empty
  // content.
  struct Case {
    std::string name;
    p2p::Cid cid;
    std::string content;
  } cases[] = {
      {"raw block", first, "first entry"},
      {"dag-pb leaf without links or data", put_pb(*store, {}, std::nullopt), ""},
      {"dag-pb leaf with empty UnixFS data", put_pb(*store, {}, unixfs(UnixfsType::file, Bytes{})), ""},
      {"dag-pb leaf with UnixFS data", put_pb(*store, {}, unixfs(UnixfsType::file, bytes_of("inline"))), "inline"},
      {"file node: links only, its own data left out",
       put_pb(*store, entries, unixfs(UnixfsType::file, bytes_of("ignored"))), "first entrysecond entry"},
      {"directory gives its first entry", put_pb(*store, entries, unixfs(UnixfsType::directory), true), "first entry"},
      {"empty directory", put_pb(*store, {}, unixfs(UnixfsType::directory)), ""},
      {"dag-cbor", put_block(*store, p2p::codec::dag_cbor, Bytes{0xa1, 0x61, 0x61, 0x01}), ""},
      {"dag-json", put_block(*store, p2p::codec::dag_json, bytes_of("{\"a\":1}")), ""},
  };
  p2p::async::run([&]() -> Task<void> {
    PeerComponents components = loopback();
    components.blockstore = store;
    Peer peer(co_await p2p::async::current_executor(), memory_config(), components);
    co_await peer.start();
    for (const auto& c : cases) {
      // get_file is given Cid objects here; other tests pass strings or add results.
      const auto reader = co_await peer.get_file(c.cid);
      EXPECT_EQ(text_of(reader.data()), c.content) << c.name;
    }
    co_await peer.close();
  }());
}

TEST(NodeFetch, FilesAddedHereComeBackInEveryOutputMode) {
  TempDir dir;
  // 900000 bytes make three full 262144-byte leaves (786432) and a fourth of 113568 bytes.
  const Bytes data = pattern(900000, 11);
  p2p::async::run([&]() -> Task<void> {
    Peer peer(co_await p2p::async::current_executor(), memory_config(), loopback());
    co_await peer.start();
    const auto root = co_await peer.add_bytes(data);
    {
      const auto reader = co_await peer.get_file(root);
      EXPECT_EQ(reader.data(), data);
    }
    const auto out = dir.path() / "out.bin";
    // Writes the content to a path; only the resulting file size is checked.
    co_await peer.get_file_to(root, out.string());
    EXPECT_EQ(fs::file_size(out), data.size());
    auto stream = co_await peer.get_file_stream(root.cid());
    Bytes joined;
    std::size_t chunks = 0;
    // next() yields an empty optional when the file is exhausted, which ends the loop.
    while (auto chunk = co_await stream->next()) {
      joined.insert(joined.end(), chunk->begin(), chunk->end());
      ++chunks;
    }
    EXPECT_EQ(joined, data);
    EXPECT_EQ(chunks, 4u);  // one per 262144-byte leaf
    co_await peer.close();
  }());
}

TEST(NodeFetch, FailuresNameTheirCause) {
  auto exchange = std::make_shared<FakeExchange>();
  // A valid raw CID that neither the store nor the fake's map holds.
  const auto absent = p2p::Cid::of(p2p::codec::raw, bytes_of("nobody has this"));
  p2p::async::run([&]() -> Task<void> {
    auto peer = co_await node_with(exchange);
    {
      // The fetch asks the exchange once, gets nothing back, and fails with BlockNotFoundError
      // naming the CID.
      const auto awaited3 = co_await failure_of(peer->get_file(absent));
      EXPECT_EQ(awaited3, "BlockNotFoundError: Block not found for CID: " + absent.to_string());
    }
    {
      // An unparseable CID string fails with DecodeError before any request is made.
      const auto awaited4 = co_await failure_of(peer->get_file("not-a-cid"));
      EXPECT_EQ(awaited4, "DecodeError");
    }
    // The one request is the earlier fetch of `absent`. The bad string added none.
    EXPECT_EQ(exchange->requests.size(), 1u) << "a bad CID reached the network";
    // A provider address that does not parse matters only when the root is not here.
    {
      // With the root missing, the provider address is parsed. "/nonsense" fails there with
      // DecodeError.
      const auto awaited5 = co_await failure_of(peer->get_file(absent, std::string("/nonsense")));
      EXPECT_EQ(awaited5, "DecodeError");
    }
    const auto local = put_block(*peer->block_store(), p2p::codec::raw, bytes_of("here"));
    {
      // With the root already local, the same bad address is never parsed and the fetch succeeds.
      const auto awaited6 = co_await failure_of(peer->get_file(local, std::string("/nonsense")));
      EXPECT_EQ(awaited6, "");
    }
    // From here on, a miss waits 5 s before returning nothing.
    exchange->miss_delay = 5s;
    {
      // The 0.2 timeout expires before the fake's 5 s wait ends, so the fetch fails with
      // TimeoutError instead of BlockNotFoundError.
      const auto awaited7 = co_await failure_of(peer->get_file(absent, std::nullopt, 0.2));
      EXPECT_EQ(awaited7, "TimeoutError");
    }
    co_await peer->close();
  }());
}

TEST(NodeFetch, LocalRootSkipsTheConnectButPrefersTheProvider) {
  auto exchange = std::make_shared<FakeExchange>();
  const Bytes leaf = bytes_of("only the exchange has me");
  const auto leaf_cid = p2p::Cid::of(p2p::codec::raw, leaf);
  // Only the exchange's map holds the leaf. The node's store gets it only when it is fetched.
  exchange->blocks[leaf_cid] = leaf;
  const auto provider = p2p::crypto::PeerId::random();
  // Nothing listens there: a connect would fail the fetch.
  const std::string provider_addr = "/ip4/127.0.0.1/tcp/1/p2p/" + provider.to_base58();
  p2p::async::run([&]() -> Task<void> {
    auto peer = co_await node_with(exchange);
    std::vector<p2p::Cid> links{leaf_cid};
    // The root is put straight into the node's store, so the root is local and its single leaf is
    // not.
    const auto root = put_pb(*peer->block_store(), links, unixfs(p2p::ipld::UnixfsType::file));
    // The root is found locally, so the provider at port 1 is not dialed. The leaf is still
    // requested from the exchange.
    const auto reader = co_await peer->get_file(root, provider_addr);
    EXPECT_EQ(reader.data(), leaf);
    EXPECT_FALSE(peer->host()->is_connected(provider));
    EXPECT_EQ(exchange->requests.size(), 1u);
    if (!exchange->requests.empty()) {
      // The provider's peer ID goes along with the leaf request as the hint.
      EXPECT_EQ(exchange->requests[0].hint, provider);
    }
    // Without the root here, the provider is connected first, and its failure is the fetch's.
    exchange->requests.clear();
    // A CID that is neither local nor held by the exchange.
    const auto elsewhere = p2p::Cid::of(p2p::codec::raw, bytes_of("not here"));
    {
      // The root is not local, so the node connects to the provider first. That connect fails and
      // its error ends the fetch.
      const auto awaited8 = co_await failure_of(peer->get_file(elsewhere, provider_addr));
      EXPECT_NE(awaited8, "");
    }
    // No block request was made, because the fetch failed at the connect, before the exchange was
    // used.
    EXPECT_TRUE(exchange->requests.empty());
    co_await peer->close();
  }());
}

TEST(NodeFetch, BatchPrefetchGoesByGroupsOf32) {
  struct Case {
    bool batch_fetch;
    std::size_t links;
    std::vector<std::size_t> batches;
  } cases[] = {
      {true, 70, {32, 32, 6}},
      {true, 33, {32}},  // a last group of one is fetched alone
      {true, 1, {}},
      {false, 70, {}},
  };
  for (const auto& c : cases) {
    auto exchange = std::make_shared<FakeExchange>();
    Bytes expected;
    std::vector<p2p::Cid> links;
    for (std::size_t i = 0; i < c.links; ++i) {
      // Each leaf's text includes its index, so every CID differs. The expected content is the
      // leaves joined in link order.
      const Bytes block = bytes_of("leaf " + std::to_string(i) + ";");
      const auto cid = p2p::Cid::of(p2p::codec::raw, block);
      exchange->blocks[cid] = block;
      links.push_back(cid);
      expected.insert(expected.end(), block.begin(), block.end());
    }
    const auto provider = p2p::crypto::PeerId::random();
    p2p::async::run([&]() -> Task<void> {
      Config config = memory_config();
      // The Config toggle that turns batch prefetch on or off.
      config.bitswap_batch_fetch = c.batch_fetch;
      auto peer = co_await node_with(exchange, config);
      const auto root = put_pb(*peer->block_store(), links, unixfs(p2p::ipld::UnixfsType::file));
      // The root is local, so port 1 is never dialed. The provider address supplies the hint only.
      const auto reader = co_await peer->get_file(root, "/ip4/127.0.0.1/tcp/1/p2p/" + provider.to_base58());
      EXPECT_EQ(reader.data(), expected);
      co_await peer->close();
    }());
    EXPECT_EQ(exchange->batches, c.batches) << c.links << " links, batch " << c.batch_fetch;
    // Every batch carries the provider's ID as its hint.
    for (const auto& hint : exchange->batch_hints) EXPECT_EQ(hint, provider);
  }
}

TEST(NodeFetch, StreamFetchesOnlyWhatIsTaken) {
  auto exchange = std::make_shared<FakeExchange>();
  std::vector<p2p::Cid> links;
  // Three leaves exist, but the test takes only the first one from the stream.
  for (int i = 0; i < 3; ++i) {
    const Bytes block = bytes_of("part " + std::to_string(i));
    links.push_back(p2p::Cid::of(p2p::codec::raw, block));
    exchange->blocks[links.back()] = block;
  }
  p2p::async::run([&]() -> Task<void> {
    auto peer = co_await node_with(exchange);
    const auto root = put_pb(*peer->block_store(), links, unixfs(p2p::ipld::UnixfsType::file));
    auto stream = co_await peer->get_file_stream(root);
    // Opening the stream requests no leaf.
    EXPECT_TRUE(exchange->requests.empty());
    const auto first = co_await stream->next();
    EXPECT_EQ(first.has_value() ? text_of(*first) : "", "part 0");
    // Taking one chunk caused exactly one request. The other two leaves were not fetched in
    // advance.
    EXPECT_EQ(exchange->requests.size(), 1u);
    co_await peer->close();
  }());
}

TEST(NodeFetch, OutputFileIsTouchedOnlyOnceContentComes) {
  TempDir dir;
  const auto out = dir.path() / "keep.txt";
  // The file must still hold this text after the failed fetch.
  std::ofstream(out) << "precious";
  auto exchange = std::make_shared<FakeExchange>();
  p2p::async::run([&]() -> Task<void> {
    auto peer = co_await node_with(exchange);
    const auto absent = p2p::Cid::of(p2p::codec::raw, bytes_of("absent"));
    {
      // The failing fetch must leave the existing file as it was.
      const auto awaited9 = co_await failure_of(peer->get_file_to(absent, out.string()));
      EXPECT_NE(awaited9, "");
    }
    // A dag-pb node with no links and no data; its content is empty.
    const auto empty = put_pb(*peer->block_store(), {}, std::nullopt);
    const auto empty_out = dir.path() / "empty.bin";
    // Empty content still creates the output file, with size 0.
    co_await peer->get_file_to(empty, empty_out.string());
    EXPECT_TRUE(fs::exists(empty_out));
    EXPECT_EQ(fs::file_size(empty_out), 0u);
    co_await peer->close();
  }());
  // The file is read back after the run, to confirm that the failed fetch did not truncate or
  // overwrite it.
  std::ifstream in(out);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "precious");
}

TEST(NodeFetch, HasBlockTakesEveryFormOfACid) {
  p2p::async::run([]() -> Task<void> {
    Peer peer(co_await p2p::async::current_executor(), memory_config(), loopback());
    co_await peer.start();
    const auto root = co_await peer.add_bytes(bytes_of("present"));
    const auto absent = p2p::Cid::of(p2p::codec::raw, bytes_of("absent"));
    const auto cid = p2p::Cid::parse(root.cid());
    {
      // has_block accepts the CID string, the add result itself, the CID's bytes and a parsed Cid.
      // All four forms must find the block.
      const auto awaited10 = co_await peer.has_block(root.cid());
      EXPECT_TRUE(awaited10);
    }
    {
      const auto awaited11 = co_await peer.has_block(root);
      EXPECT_TRUE(awaited11);
    }
    {
      const auto awaited12 = co_await peer.has_block(root.cid_bytes());
      EXPECT_TRUE(awaited12);
    }
    {
      const auto awaited13 = co_await peer.has_block(cid);
      EXPECT_TRUE(awaited13);
    }
    {
      // A CID that is absent gives false, whether it is passed as a string or as bytes.
      const auto awaited14 = co_await peer.has_block(absent.to_string());
      EXPECT_FALSE(awaited14);
    }
    {
      const auto awaited15 = co_await peer.has_block(absent.bytes());
      EXPECT_FALSE(awaited15);
    }
    co_await peer.close();
  }());
}

namespace {

// A session that fetches single blocks only.
class SingleBlockSession final : public PeerSession {
 public:
  // Only get_block is overridden, and it always returns an empty optional. get_blocks_batch stays
  // PeerSession's own, which the session test expects to throw std::logic_error.
  Task<std::optional<Bytes>> get_block(const p2p::Cid&, std::optional<p2p::crypto::PeerId>,
                                       std::chrono::milliseconds) override {
    co_return std::nullopt;
  }
};

}  // namespace

TEST(NodeSession, ExchangeWithoutSessionsServesAsItsOwn) {
  auto exchange = std::make_shared<FakeExchange>();
  const Bytes data = bytes_of("via the session");
  const auto cid = p2p::Cid::of(p2p::codec::raw, data);
  exchange->blocks[cid] = data;
  const auto hint = p2p::crypto::PeerId::random();
  p2p::async::run([&]() -> Task<void> {
    const auto ex = co_await p2p::async::current_executor();
    PeerComponents components = loopback();
    // The fake's new_session() returns nullptr, yet session() must still return a usable session.
    components.exchange = exchange;
    Peer peer(ex, memory_config(), components);
    // A handed-in exchange gives sessions before start.
    auto session = peer.session();
    EXPECT_NE(session, nullptr);
    if (session) {
      // The request reaches the fake exchange with the hint attached. The check after the run
      // confirms this.
      const auto block = co_await session->get_block(cid, hint, 1s);
      EXPECT_EQ(block, data);
      std::vector<p2p::Cid> cids{cid};
      // A batch of one CID is recorded by the fake as a batch of size 1.
      const auto batch = co_await session->get_blocks_batch(cids, hint, 1s, 32);
      EXPECT_EQ(batch.size(), 1u);
    }
    // Without a handed-in exchange, an unstarted peer refuses session() with PeerNotStartedError.
    Peer bare(ex, memory_config(), loopback());
    std::string refused;
    try {
      (void)bare.session();
    } catch (const PeerNotStartedError& e) {
      refused = e.what();
    }
    EXPECT_EQ(refused, "Peer not started. Call start() first.");

    SingleBlockSession single;
    std::string unsupported;
    try {
      std::vector<p2p::Cid> cids{cid};
      co_await single.get_blocks_batch(cids, std::nullopt, 1s, 32);
    } catch (const std::logic_error& e) {
      unsupported = e.what();
    }
    EXPECT_EQ(unsupported, "Session does not support get_blocks_batch");
  }());
  // Exactly one single-block request and one batch were recorded, both through the session.
  EXPECT_EQ(exchange->requests.size(), 1u);
  EXPECT_TRUE(!exchange->requests.empty() && exchange->requests.front().hint == hint);
  EXPECT_EQ(exchange->batches, std::vector<std::size_t>{1});
}
