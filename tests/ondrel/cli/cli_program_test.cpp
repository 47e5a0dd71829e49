// The `ondrel` program end to end: processes on loopback, their messages and exit statuses.

#include "../temp_dir.hpp"
#include "ondrel_process.hpp"

#include "p2p/crypto/peer_id.hpp"
#include "p2p/crypto/seed_text.hpp"
#include "p2p/peerstore/peerstore.hpp"

#include <gtest/gtest.h>

using namespace ondrel::testing;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = ONDREL_PROGRAM;

std::string pattern_text(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

void write(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }

std::string peer_id_of_seed(const std::string& seed) {
  return p2p::crypto::PeerId::from_public_key(p2p::crypto::ed25519_from_seed_text(seed).public_key()).to_base58();
}

}  // namespace

TEST(OndrelProgram, AddedFileIsServedByTheDaemonAndFetchedByGet) {
  TempDir dir;
  const fs::path sender = dir.path() / "sender";
  const fs::path receiver = dir.path() / "receiver";
  fs::create_directories(sender);
  const std::string content = pattern_text(1'300'000);
  write(sender / "in.bin", content);

  const auto added = run_ondrel(kProgram, sender, {"add", "in.bin", "--offline", "--port", "0"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string cid = logged_cid(added.err);
  const std::string peer_id = first_match(added.err, R"(Provider Peer ID: (\S+))");
  ASSERT_FALSE(cid.empty()) << added.err;
  EXPECT_NE(added.err.find("Provide the following address to peers:"), std::string::npos);
  EXPECT_TRUE(fs::exists(sender / ".ondrel" / "seed"));

  // The same block-store path keeps the identity.
  write(sender / "hello.txt", "hello w\xC3\xB6rld\n");
  const auto hello = run_ondrel(kProgram, sender, {"add", "hello.txt", "--offline", "--port", "0"});
  ASSERT_EQ(hello.status, 0) << hello.err;
  EXPECT_EQ(first_match(hello.err, R"(Provider Peer ID: (\S+))"), peer_id);

  OndrelProcess daemon(kProgram, sender, {"daemon", "--offline", "--port", "0"}, {}, "daemon");
  ASSERT_TRUE(daemon.wait_for_log("Daemon is running. Press Ctrl+C to stop...")) << daemon.log();
  EXPECT_EQ(first_match(daemon.log(), R"(Daemon Peer ID: (\S+))"), peer_id);
  EXPECT_NE(daemon.log().find("Starting Ondrel daemon..."), std::string::npos);
  const std::string provider = logged_loopback_addr(daemon.log());
  ASSERT_FALSE(provider.empty()) << daemon.log();

  // To a file, with the provider given: no bootstrap.
  const auto got = run_ondrel(kProgram, receiver, {"get", cid, "--provider", provider, "--out", "out.bin", "--port", "0"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(slurp(receiver / "out.bin"), content);
  EXPECT_NE(got.err.find("Fetching CID " + cid + "..."), std::string::npos);
  EXPECT_NE(got.err.find("Saved to " + (receiver / "out.bin").string() + " (size: 1300000 bytes)"), std::string::npos)
      << got.err;
  EXPECT_EQ(got.err.find("Connecting to IPFS bootstrap nodes"), std::string::npos);

  // To standard output, without a provider: the bootstrap list leads to the daemon.
  const auto printed = run_ondrel(kProgram, dir.path() / "second", {"get", logged_cid(hello.err), "--port", "0"},
                                  {{"ONDREL_BOOTSTRAP_PEERS", " , " + provider + " ,"}});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, "hello w\xC3\xB6rld\n\n");
  EXPECT_NE(printed.err.find("Connecting to IPFS bootstrap nodes..."), std::string::npos) << printed.err;
  EXPECT_NE(printed.err.find("Successfully joined the DHT network!"), std::string::npos);
  EXPECT_NE(printed.err.find("Fetched 13 bytes"), std::string::npos);

  const auto stopped = daemon.stop(SIGINT);
  EXPECT_EQ(stopped.status, 0);
  EXPECT_NE(stopped.err.find("\nShutting down..."), std::string::npos);
}

TEST(OndrelProgram, BootstrappedAddAndDaemonShareIdentityAndPeerstoreAcrossRuns) {
  TempDir dir;
  const fs::path sender = dir.path() / "sender";
  fs::create_directories(sender);
  const std::string content = pattern_text(700'000);
  write(sender / "in.bin", content);

  // A local peer stands in for the bootstrap list.
  OndrelProcess local(kProgram, dir.path() / "local", {"daemon", "--offline", "--port", "0", "--blockstore-type", "memory"},
                      {}, "local");
  ASSERT_TRUE(local.wait_for_log("Daemon is running.")) << local.log();
  const std::string local_addr = logged_loopback_addr(local.log());
  ASSERT_FALSE(local_addr.empty()) << local.log();
  const Env bootstrap{{"ONDREL_BOOTSTRAP_PEERS", local_addr}};

  const auto added = run_ondrel(kProgram, sender, {"add", "in.bin", "--port", "0"}, bootstrap);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.err.find("Successfully joined the DHT network!"), std::string::npos) << added.err;
  const std::string cid = logged_cid(added.err);
  const std::string peer_id = first_match(added.err, R"(Provider Peer ID: (\S+))");
  ASSERT_FALSE(cid.empty()) << added.err;

  // A later run on the same block store: same identity, same blocks.
  OndrelProcess daemon(kProgram, sender, {"daemon", "--port", "0"}, bootstrap, "daemon");
  ASSERT_TRUE(daemon.wait_for_log("Daemon is running.")) << daemon.log();
  EXPECT_EQ(first_match(daemon.log(), R"(Daemon Peer ID: (\S+))"), peer_id);
  const std::string provider = logged_loopback_addr(daemon.log());
  ASSERT_FALSE(provider.empty()) << daemon.log();

  const fs::path receiver = dir.path() / "receiver";
  const auto got = run_ondrel(kProgram, receiver, {"get", cid, "--provider", provider, "--out", "out.bin", "--port", "0"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(slurp(receiver / "out.bin"), content);
  EXPECT_EQ(daemon.stop(SIGTERM).status, 0);
  EXPECT_EQ(local.stop(SIGINT).status, 0);

  // The local peer's address outlives the runs in the node's SQLite peerstore.
  const std::string local_id = local_addr.substr(local_addr.rfind('/') + 1);
  p2p::SqlitePeerstore peerstore((sender / ".ondrel" / "peerstore.db").string());
  EXPECT_FALSE(peerstore.addrs(p2p::crypto::PeerId::parse(local_id)).empty());
}

TEST(OndrelProgram, MissingFileIsReportedWithoutANode) {
  TempDir dir;
  const auto r = run_ondrel(kProgram, dir.path(), {"add", "missing.txt", "--port", "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("[ERROR] [ondrel.cli] File not found: missing.txt"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / ".ondrel")) << "a node was started";
}

TEST(OndrelProgram, ConfigurationAndArgumentErrorsEndTheProcess) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    int status;
    std::string message;
  } cases[] = {
      {{"daemon", "--reprovide-interval", "0"}, {}, 1,
       "Configuration error: reprovide_interval_seconds cannot be 0. Use < 0 to disable."},
      {{"add", "x", "--chunker", "size-0"}, {}, 1, "Configuration error: Invalid chunker 'size-0'. Size must be a positive integer."},
      {{"add", "x", "--chunker", "fixed"}, {}, 1, "Configuration error: Invalid chunker 'fixed'. Must start with 'size-'."},
      {{"daemon"}, {{"ONDREL_PORT", "12ab"}}, 1, "Configuration error: "},
      {{"get"}, {}, 106, "cid is required"},
      {{"daemon", "--blockstore-type", "disk"}, {}, 105, "disk not in {memory,filesystem}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto r = run_ondrel(kProgram, dir.path(), c.args, c.env);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / ".ondrel"));
  }
}

TEST(OndrelProgram, DotEnvSuppliesTheSeedUnlessTheEnvironmentDoes) {
  struct Case {
    Env env;
    std::string seed;
  } cases[] = {{{}, "seed from the file"}, {{{"ONDREL_SEED", "seed from the environment"}}, "seed from the environment"}};
  for (const auto& c : cases) {
    TempDir dir;
    write(dir.path() / ".env", "# node settings\nONDREL_SEED=\"seed from the file\"\n");
    write(dir.path() / "a.txt", "a");
    const auto r = run_ondrel(kProgram, dir.path(), {"add", "a.txt", "--offline", "--port", "0", "--blockstore-type", "memory"}, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Using seed from environment variable"), std::string::npos);
    EXPECT_EQ(first_match(r.err, R"(Provider Peer ID: (\S+))"), peer_id_of_seed(c.seed)) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / ".ondrel" / "seed"));
  }
}

TEST(OndrelProgram, FetchFailureIsOneErrorLineAndLogsCanGoToAFile) {
  TempDir dir;
  const std::string nobody = "/ip4/127.0.0.1/tcp/1/p2p/" + peer_id_of_seed("nobody");
  const auto r = run_ondrel(kProgram, dir.path(),
                            {"--log-file", "node.log", "get", "bafkreigh2akiscaildcqabsyg3dfr6chu3fgpregiymsck7e7aqa4s52zy",
                             "--provider", nobody, "--port", "0", "--blockstore-type", "memory"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.empty()) << r.err;
  const std::string log = slurp(dir.path() / "node.log");
  EXPECT_NE(log.find("[INFO] [ondrel.cli] Fetching CID"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] [ondrel.cli] Error: "), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] \[ondrel\.cli\] )")));
}

TEST(OndrelProgram, UnusableCidOrProviderIsOneErrorLine) {
  const std::string cid = "bafkreigh2akiscaildcqabsyg3dfr6chu3fgpregiymsck7e7aqa4s52zy";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"get", "notacid"}, "[ERROR] [ondrel.cli] Error: "},
      {{"get", cid, "--provider", "garbage"}, "[ERROR] [ondrel.cli] Error: multiaddr text must start with '/'"},
      {{"get", cid, "--provider", "/ip4/127.0.0.1/tcp/1"}, "[ERROR] [ondrel.cli] Error: multiaddr /ip4/127.0.0.1/tcp/1 has no /p2p/ peer ID"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> args = c.args;
    for (const char* a : {"--port", "0", "--blockstore-type", "memory"}) args.emplace_back(a);
    const auto r = run_ondrel(kProgram, dir.path(), args);
    EXPECT_EQ(r.status, 0) << c.args[1];
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[ERROR]"), r.err.rfind("[ERROR]")) << "more than one error line: " << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}
