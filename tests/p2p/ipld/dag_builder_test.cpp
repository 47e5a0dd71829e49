#include "p2p/ipld/dag_add.hpp"
#include "p2p/ipld/dag_builder.hpp"
#include "p2p/ipld/dag_pb.hpp"
#include "p2p/ipld/directory.hpp"
#include "p2p/ipld/memory_block_store.hpp"
#include "p2p/ipld/unixfs.hpp"

#include "../../interop/seeded_bytes.hpp"
#include "../../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace p2p::ipld {
namespace {

using tovrik::testing::SeededBytes;

constexpr std::size_t kChunk = 262144;

/// Keeps nothing: for CIDs of large inputs.
class DiscardingSink final : public BlockSink {
 public:
  void put(const Cid&, BytesView) override { ++blocks; }
  std::size_t blocks = 0;
};

struct Subtree {
  Bytes content;
  std::uint64_t tree_size = 0;
};

/// Reads a file DAG back from `store`, checking on the way that every File node's blocksizes,
/// filesize and link Tsizes agree with what lies below it.
Subtree read_back(const MemoryBlockStore& store, const Cid& cid) {
  const auto block = store.get(cid);
  if (!block) throw std::runtime_error("missing block " + cid.to_string());
  if (cid.codec() == codec::raw) return {*block, block->size()};
  const PbNode node = decode_dag_pb(*block);
  const UnixfsData file = unixfs_of(node).value();
  EXPECT_EQ(file.type, UnixfsType::file);
  Subtree out{file.data.value_or(Bytes{}), block->size()};
  EXPECT_EQ(file.blocksizes.size(), node.links.size());
  for (std::size_t i = 0; i < node.links.size(); ++i) {
    const PbLink& link = node.links[i];
    EXPECT_EQ(link.name, std::string());
    const Subtree child = read_back(store, link.hash);
    EXPECT_EQ(link.tsize, child.tree_size);
    EXPECT_EQ(file.blocksizes[i], child.content.size());
    out.content.insert(out.content.end(), child.content.begin(), child.content.end());
    out.tree_size += child.tree_size;
  }
  EXPECT_EQ(file.filesize, out.content.size());
  return out;
}

struct Reference {
  const char* what;
  std::size_t size;
  DagOptions options;
  const char* cid;  // what the reference importer printed for the seed-1 stream of `size` bytes
};

DagOptions with(std::size_t chunk, std::size_t links, bool raw = true, int version = 1) {
  return DagOptions{chunk, links, raw, version};
}

// Obtained with tests/interop/unixfs_cid.mjs --random SIZE --seed 1 (and the matching switches).
const Reference kReferences[] = {
    {"empty", 0, {}, "bafkreihdwdcefgh4dqkjv67uzcmw7ojee6xedzdetojuzjevtenxquvyku"},
    {"one byte", 1, {}, "bafkreif3oielzg25pqcpci3kqkqasos6gp2aii6vxkguezxxbewdxjb3mi"},
    {"chunk less one", kChunk - 1, {}, "bafkreibhicvzd6edz3rdaqj33njychar54bjawaqnkra4cxct2hcw43ube"},
    {"one chunk", kChunk, {}, "bafkreibpxkmjkyanft2hcu4h27xxvsemr5h5bflchaompfhfegle3y6vxe"},
    {"chunk plus one", kChunk + 1, {}, "bafybeidmca3kptazummaydzvlzfzb5uyxdjc5j4fxbgfl3gbdmiwh4cyu4"},
    {"full node", 174 * kChunk, {}, "bafybeicajrsjv6meyrbfwrrw73gkwiqb2ojb7hdsswn5236bfysbg5ao34"},
    {"full node plus one", 174 * kChunk + 1, {}, "bafybeiez7mi2zlfbtywzkki2wy3islb55u3mqs4yd6tcgkvgvcnf74ipbq"},
    {"four levels", 3000, with(100, 3), "bafybeiaxfam2zorpgesb5gflzqk47m6275g7b63li36h5r4bluqt6g7e3m"},
    {"file leaves", kChunk + 1, with(kChunk, 174, false),
     "bafybeigmviz4qqeiioj7e2wo33xqvqpclyh5hnpgcl3uwvjnm5n2oa7wwe"},
    {"file leaves v0", kChunk + 1, with(kChunk, 174, false, 0), "QmWGifeKT8ozwk3Eowaa5RHtiBR64jZLRuW9At7RHp6QC3"},
    {"empty file leaf", 0, with(kChunk, 174, false), "bafybeif7ztnhq65lumvvtr4ekcwd2ifwgm3awq4zfr3srh462rwyinlb4y"},
};

class DagBuilderReference : public ::testing::TestWithParam<Reference> {};

TEST_P(DagBuilderReference, RootMatchesTheReferenceImporterAndReadsBack) {
  const auto& ref = GetParam();
  const Bytes input = SeededBytes::make(1, ref.size);
  MemoryBlockStore store;
  const Cid root = add_bytes(store, input, ref.options);
  EXPECT_EQ(root.to_string(), ref.cid);
  EXPECT_EQ(read_back(store, root).content, input);
}

INSTANTIATE_TEST_SUITE_P(SeededInput, DagBuilderReference, ::testing::ValuesIn(kReferences),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           for (auto& c : name) if (c == ' ') c = '_';
                           return name;
                         });

TEST(DagBuilder, RootDoesNotDependOnHowTheInputIsCut) {
  const DagOptions options = with(1000, 4);
  const Bytes input = SeededBytes::make(9, 23456);
  DiscardingSink sink;
  const Cid whole = add_bytes(sink, input, options);

  for (std::size_t piece : {1u, 7u, 999u, 1000u, 1001u, 4096u}) {
    DagBuilder builder(sink, options);
    for (std::size_t at = 0; at < input.size(); at += piece) {
      builder.write(BytesView(input).subspan(at, std::min(piece, input.size() - at)));
    }
    builder.write({});
    EXPECT_EQ(builder.finish(), whole) << "pieces of " << piece;
    EXPECT_EQ(builder.root().content_size, input.size());
  }
}

TEST(DagBuilder, ParentsHoldAtMostMaxLinksAndTheTreeIsBalanced) {
  // 10 chunks under 3 links a node: 4 parents, then 2, then the root.
  MemoryBlockStore store;
  const Bytes input = SeededBytes::make(3, 10 * 10);
  const Cid root = add_bytes(store, input, with(10, 3));
  EXPECT_EQ(store.count(), 10u + 4u + 2u + 1u);
  const PbNode top = decode_dag_pb(*store.get(root));
  ASSERT_EQ(top.links.size(), 2u);
  EXPECT_EQ(unixfs_of(top)->blocksizes, (std::vector<std::uint64_t>{90, 10}));
  EXPECT_EQ(read_back(store, root).content, input);
}

TEST(DagBuilder, WrapsAFileInANamedDirectory) {
  // References from unixfs_cid.mjs --random N --seed 1 --wrap NAME.
  struct Case {
    std::size_t size;
    const char* name;
    const char* cid;
  } cases[] = {
      {1, "a", "bafybeiba3hqs577ek45dcoflfayqx4up7zaxfp4bwgmlxr4crrzmkcxwiq"},
      {kChunk + 1, "hello.bin", "bafybeih5q4ke7jbzulaj2mwjxv65se3vgbqzk4a45zjlhkzp3zzogpwt4a"},
  };
  for (const auto& c : cases) {
    MemoryBlockStore store;
    DagBuilder builder(store);
    builder.write(SeededBytes::make(1, c.size));
    builder.finish();
    const DagNodeRef dir = wrap_in_directory(store, c.name, builder.root());
    EXPECT_EQ(dir.cid.to_string(), c.cid);
    const PbNode node = decode_dag_pb(*store.get(dir.cid));
    EXPECT_TRUE(is_directory(node));
    ASSERT_EQ(node.links.size(), 1u);
    EXPECT_EQ(node.links[0].name, c.name);
    EXPECT_EQ(node.links[0].hash, builder.root().cid);
    EXPECT_EQ(dir.tree_size, store.get(dir.cid)->size() + builder.root().tree_size);
  }
}

TEST(DagBuilder, DirectoryEntriesAreSortedAndChecked) {
  DiscardingSink sink;
  const DagNodeRef leaf{Cid::of(codec::raw, as_bytes("x")), 1, 1};
  MemoryBlockStore store;
  const DagNodeRef dir = store_directory(store, {{"b", leaf}, {"a", leaf}, {"B", leaf}});
  const PbNode node = decode_dag_pb(*store.get(dir.cid));
  ASSERT_EQ(node.links.size(), 3u);
  EXPECT_EQ(node.links[0].name, "B");
  EXPECT_EQ(node.links[1].name, "a");
  EXPECT_EQ(node.links[2].name, "b");
  EXPECT_THROW(store_directory(sink, {{"a", leaf}, {"a", leaf}}), std::invalid_argument);
  EXPECT_THROW(store_directory(sink, {{"", leaf}}), std::invalid_argument);
  EXPECT_THROW(store_directory(sink, {{"a/b", leaf}}), std::invalid_argument);
}

TEST(DagBuilder, RefusesBadOptionsAndMisuse) {
  DiscardingSink sink;
  for (const auto& bad : {with(0, 174), with(kMaxChunkSize + 1, 174), with(kChunk, 1), with(kChunk, 174, true, 2)}) {
    EXPECT_THROW(DagBuilder(sink, bad), std::invalid_argument);
  }
  DagBuilder builder(sink);
  builder.finish();
  EXPECT_THROW(builder.write(as_bytes("x")), std::logic_error);
  EXPECT_THROW(builder.finish(), std::logic_error);
}

using test_support::TempDir;

TEST(DagAdd, FileStreamAndBytesGiveOneRootAndReportProgress) {
  const DagOptions options = with(1024, 8);
  const Bytes input = SeededBytes::make(5, 5000);
  TempDir dir;
  const auto path = dir.path() / "input.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                               static_cast<std::streamsize>(input.size()));

  DiscardingSink sink;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> calls;
  const Progress record = [&](std::uint64_t written, std::uint64_t total, std::string_view phase) {
    calls.emplace_back(written, total, std::string(phase));
  };
  const Cid from_file = add_file(sink, path, options, record);
  EXPECT_EQ(from_file, add_bytes(sink, input, options));
  std::istringstream stream(std::string(as_chars(input)));
  EXPECT_EQ(add_stream(sink, stream, options), from_file);

  ASSERT_EQ(calls.size(), 6u);  // five chunks read, then done
  EXPECT_EQ(calls[0], std::make_tuple(1024u, 5000u, std::string("chunking")));
  EXPECT_EQ(calls[4], std::make_tuple(5000u, 5000u, std::string("chunking")));
  EXPECT_EQ(calls[5], std::make_tuple(5000u, 5000u, std::string("done")));

  MemoryBlockStore store;
  const Cid wrapped = add_file(store, path, options, {}, /*wrap_with_directory=*/true);
  const PbNode node = decode_dag_pb(*store.get(wrapped));
  ASSERT_EQ(node.links.size(), 1u);
  EXPECT_EQ(node.links[0].name, "input.bin");
  EXPECT_EQ(node.links[0].hash, from_file);
}

TEST(DagAdd, MissingOrSpecialFilesAreRefused) {
  DiscardingSink sink;
  TempDir dir;
  EXPECT_THROW(add_file(sink, dir.path() / "absent"), std::filesystem::filesystem_error);
  EXPECT_THROW(add_file(sink, dir.path()), std::filesystem::filesystem_error);
  EXPECT_EQ(sink.blocks, 0u);
}

}  // namespace
}  // namespace p2p::ipld
