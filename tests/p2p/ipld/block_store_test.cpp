#include "p2p/ipld/fs_block_store.hpp"
#include "p2p/ipld/memory_block_store.hpp"

#include "../../support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace p2p::ipld {
namespace {

using test_support::TempDir;

Cid raw_cid(std::string_view text) { return Cid::of(codec::raw, as_bytes(text)); }

std::vector<std::string> texts(std::vector<Cid> cids) {
  std::vector<std::string> out;
  for (const auto& c : cids) out.push_back(c.to_string());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- behaviour every store shares ----------------------------------------------------------

struct StoreMaker {
  const char* name;
  std::function<std::unique_ptr<BlockStore>(const fs::path&)> make;
};

class AnyStore : public ::testing::TestWithParam<StoreMaker> {
 protected:
  void SetUp() override { store = GetParam().make(dir.path() / "blocks"); }
  TempDir dir;
  std::unique_ptr<BlockStore> store;
};

TEST_P(AnyStore, PutGetHasSizeRemove) {
  const Cid a = raw_cid("alpha"), b = raw_cid("beta!");
  EXPECT_FALSE(store->has(a));
  EXPECT_EQ(store->get(a), std::nullopt);
  EXPECT_EQ(store->size_of(a), std::nullopt);

  store->put(a, as_bytes("alpha"));
  store->put(a, as_bytes("alpha"));  // again: no change
  store->put(b, as_bytes("beta!"));
  EXPECT_TRUE(store->has(a));
  EXPECT_EQ(store->get(a), to_bytes("alpha"));
  EXPECT_EQ(store->size_of(b), 5u);
  EXPECT_EQ(store->count(), 2u);
  EXPECT_EQ(texts(store->all_keys()), texts({a, b}));

  EXPECT_TRUE(store->remove(a));
  EXPECT_FALSE(store->remove(a));
  EXPECT_FALSE(store->has(a));
  EXPECT_EQ(texts(store->all_keys()), texts({b}));
}

TEST_P(AnyStore, EmptyBlocksAndManyAtOnce) {
  std::vector<std::pair<Cid, Bytes>> blocks;
  for (int i = 0; i < 50; ++i) {
    const std::string text(static_cast<std::size_t>(i), 'x');
    blocks.emplace_back(raw_cid(text), to_bytes(text));
  }
  store->put_many(blocks);
  EXPECT_EQ(store->count(), 50u);
  EXPECT_EQ(store->get(raw_cid("")), Bytes{});
  EXPECT_EQ(store->size_of(raw_cid("")), 0u);
  EXPECT_EQ(store->get(blocks[49].first), blocks[49].second);
}

TEST_P(AnyStore, BothCidVersionsFindOneBlockButCodecsStayApart) {
  const Bytes block = to_bytes("\x0a\x02hi");
  const Cid v1 = Cid::of(codec::dag_pb, block);
  const Cid v0 = Cid::v0(v1.hash());
  const Cid as_raw = Cid::v1(codec::raw, v1.hash());

  store->put(v0, block);
  EXPECT_TRUE(store->has(v1));
  EXPECT_EQ(store->get(v1), block);
  EXPECT_EQ(store->size_of(v1), block.size());
  EXPECT_FALSE(store->has(as_raw));
  store->put(v1, block);
  EXPECT_EQ(texts(store->all_keys()), texts({v0}));  // as first put

  store->put(as_raw, block);
  EXPECT_EQ(store->count(), 2u);
  EXPECT_TRUE(store->remove(v1));
  EXPECT_FALSE(store->has(v0));
  EXPECT_TRUE(store->has(as_raw));
}

TEST_P(AnyStore, RefusesEmptyCidsAndOversizedBlocks) {
  EXPECT_THROW(store->put(Cid{}, as_bytes("x")), std::invalid_argument);
  const Bytes big(kMaxBlockSize + 1);
  EXPECT_THROW(store->put(Cid::of(codec::raw, big), big), std::invalid_argument);
  EXPECT_EQ(store->count(), 0u);
}

TEST_P(AnyStore, ConcurrentWritersAndReaders) {
  constexpr int kThreads = 4, kBlocks = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        // Every thread writes the same blocks, and reads them back.
        const std::string text = "block " + std::to_string(i);
        store->put(raw_cid(text), as_bytes(text));
        const auto back = store->get(raw_cid(text));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, to_bytes(text));
        if (t == 0 && i % 10 == 0) store->all_keys();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store->count(), static_cast<std::size_t>(kBlocks));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, AnyStore,
    ::testing::Values(StoreMaker{"Memory", [](const fs::path&) { return std::make_unique<MemoryBlockStore>(); }},
                      StoreMaker{"Filesystem", [](const fs::path& p) { return std::make_unique<FsBlockStore>(p); }},
                      StoreMaker{"FilesystemSynced",
                                 [](const fs::path& p) {
                                   return std::make_unique<FsBlockStore>(p, FsBlockStore::Options{true});
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the memory store ------------------------------------------------------------------------

TEST(MemoryBlockStore, CountsStoredBytes) {
  MemoryBlockStore store;
  store.put(raw_cid("abc"), as_bytes("abc"));
  store.put(raw_cid("abc"), as_bytes("abc"));
  store.put(raw_cid("de"), as_bytes("de"));
  EXPECT_EQ(store.total_bytes(), 5u);
  store.remove(raw_cid("abc"));
  EXPECT_EQ(store.total_bytes(), 2u);
}

// ---- the filesystem store --------------------------------------------------------------------

TEST(FsBlockStore, BlocksOutliveTheStoreObject) {
  TempDir dir;
  const Cid a = raw_cid("kept"), b = raw_cid("dropped");
  {
    FsBlockStore store(dir.path() / "repo" / "blocks");
    store.put(a, as_bytes("kept"));
    store.put(b, as_bytes("dropped"));
    store.remove(b);
  }
  FsBlockStore reopened(dir.path() / "repo" / "blocks");
  EXPECT_EQ(reopened.get(a), to_bytes("kept"));
  EXPECT_FALSE(reopened.has(b));
  EXPECT_EQ(texts(reopened.all_keys()), texts({a}));
}

TEST(FsBlockStore, FilesAreShardedByTheNextToLastTwoKeyCharacters) {
  TempDir dir;
  FsBlockStore store(dir.path());
  const Bytes block = to_bytes("\x0a\x00");
  const Cid v0 = Cid::v0(Multihash::digest(hash_code::sha2_256, block));
  store.put(v0, block);
  // A CIDv0's key is its multihash in upper-case base32: "CIQ…".
  std::string key = base32_encode(v0.bytes());
  std::transform(key.begin(), key.end(), key.begin(), ::toupper);
  ASSERT_EQ(key.substr(0, 3), "CIQ");
  const fs::path expected = dir.path() / key.substr(key.size() - 3, 2) / (key + ".data");
  EXPECT_EQ(store.path_for(v0), expected);
  EXPECT_TRUE(fs::is_regular_file(expected));
}

TEST(FsBlockStore, CreatesOwnerOnlyDirectories) {
  TempDir dir;
  FsBlockStore store(dir.path() / "a" / "b");
  store.put(raw_cid("x"), as_bytes("x"));
  for (const fs::path& p : {dir.path() / "a", dir.path() / "a" / "b", store.path_for(raw_cid("x")).parent_path()}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

TEST(FsBlockStore, ListingsSkipTemporaryAndForeignFiles) {
  TempDir dir;
  FsBlockStore store(dir.path());
  const Cid a = raw_cid("a");
  store.put(a, as_bytes("a"));
  const fs::path shard = store.path_for(a).parent_path();
  const std::string key = store.path_for(a).stem().string();
  // An interrupted write, a stray file at the top, a file with a bad name, a lower-case copy and
  // a block file in the wrong shard.
  std::ofstream(shard / ("." + key + ".tmp-1-2")) << "partial";
  std::ofstream(dir.path() / "version") << "1";
  std::ofstream(shard / "NOTBASE32!.data") << "x";
  std::string lower = key;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  std::ofstream(shard / (lower + ".data")) << "a";
  fs::create_directory(dir.path() / "ZZ");
  std::ofstream(dir.path() / "ZZ" / (key + ".data")) << "a";

  EXPECT_EQ(texts(store.all_keys()), texts({a}));
  EXPECT_EQ(store.count(), 1u);
}

TEST(FsBlockStore, AnOversizedBlockFileIsRefusedOnRead) {
  TempDir dir;
  FsBlockStore store(dir.path());
  const Cid a = raw_cid("a");
  store.put(a, as_bytes("a"));
  fs::resize_file(store.path_for(a), kMaxBlockSize + 1);
  EXPECT_THROW(store.get(a), DecodeError);
  EXPECT_EQ(store.size_of(a), kMaxBlockSize + 1);
}

}  // namespace
}  // namespace p2p::ipld
