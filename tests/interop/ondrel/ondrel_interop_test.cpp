// The `ondrel` program against a Helia node (../bitswap/helia_peer.mjs): Helia fetches a file
// from `ondrel daemon`, and `ondrel get` fetches a file that Helia serves.

#include "../../ondrel/cli/ondrel_process.hpp"
#include "../../ondrel/temp_dir.hpp"
#include "../kad/node_process.hpp"
#include "../node_tool.hpp"
#include "../seeded_bytes.hpp"

#include "p2p/async/run.hpp"
#include "p2p/multiformats/hash.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

using namespace ondrel::testing;
using tovrik::testing::kInteropDir;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = ONDREL_PROGRAM;
constexpr std::size_t kSize = 3 * 1024 * 1024 + 123;  // thirteen leaves, the last one short

std::string hex(const p2p::Sha256Digest& digest) {
  std::string out;
  char buf[3];
  for (auto b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

void write(const fs::path& file, const std::vector<std::uint8_t>& content) {
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

}  // namespace

TEST(OndrelInterop, HeliaFetchesAFileFromTheDaemon) {
  if (auto missing = tovrik::testing::missing_node_modules(); !missing.empty()) FAIL() << missing;
  TempDir dir;
  const auto content = tovrik::testing::SeededBytes::make(5, kSize);
  write(dir.path() / "in.bin", content);
  const auto added = run_ondrel(kProgram, dir.path(), {"add", "in.bin", "--offline", "--port", "0"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string cid = logged_cid(added.err);

  OndrelProcess daemon(kProgram, dir.path(), {"daemon", "--offline", "--port", "0"}, {}, "daemon");
  ASSERT_TRUE(daemon.wait_for_log("Daemon is running.")) << daemon.log();
  const std::string addr = logged_loopback_addr(daemon.log());
  ASSERT_FALSE(addr.empty()) << daemon.log();

  const std::string answer = tovrik::testing::run_node_script(
      "bitswap/helia_peer.mjs", "fetch --addr " + addr + " --root " + cid + " --timeout 120000");
  ASSERT_FALSE(answer.empty()) << daemon.log();
  const auto result = nlohmann::json::parse(answer);
  EXPECT_EQ(result["size"].get<std::size_t>(), kSize);
  EXPECT_EQ(result["sha256"].get<std::string>(), hex(p2p::sha256(content)));
  EXPECT_EQ(daemon.stop(SIGTERM).status, 0);
}

TEST(OndrelInterop, GetFetchesAFileThatHeliaServes) {
  if (auto missing = tovrik::testing::missing_node_modules(); !missing.empty()) FAIL() << missing;
  TempDir dir;
  p2p::async::run([&]() -> p2p::async::Task<void> {
    const std::vector<std::string> argv{TOVRIK_NODE, "--import", "./polyfill.mjs", "bitswap/helia_peer.mjs", "serve",
                                        "--size", std::to_string(kSize), "--seed", "9"};
    tovrik::testing::NodeProcess helia(co_await p2p::async::current_executor(), kInteropDir.string(), argv);
    const auto ready = nlohmann::json::parse(co_await helia.read_line(std::chrono::seconds(120)));
    const std::string addr = ready["addr"].get<std::string>();
    const std::string root = ready["root"].get<std::string>();

    const auto got = run_ondrel(kProgram, dir.path() / "receiver",
                                {"get", root, "--provider", addr, "--out", "out.bin", "--port", "0"});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_NE(got.err.find("(size: " + std::to_string(kSize) + " bytes)"), std::string::npos) << got.err;
    const auto expected = tovrik::testing::SeededBytes::make(9, kSize);
    const std::string received = slurp(dir.path() / "receiver" / "out.bin");
    EXPECT_TRUE(received == std::string(expected.begin(), expected.end())) << "the received bytes differ";

    // Both sides lay the same bytes out as the same DAG.
    write(dir.path() / "same.bin", expected);
    const auto added = run_ondrel(kProgram, dir.path(), {"add", "same.bin", "--offline", "--port", "0", "--blockstore-type", "memory"});
    EXPECT_EQ(logged_cid(added.err), root);
  }());
}
