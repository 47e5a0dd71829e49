// The pieces of the command line: .env parsing, the seed file and identity, text output,
// listen addresses and the argument parser.

#include "../temp_dir.hpp"

#include "ondrel/cli/dotenv.hpp"
#include "ondrel/cli/identity.hpp"
#include "ondrel/cli/parser.hpp"
#include "ondrel/cli/scoped_peer.hpp"
#include "ondrel/cli/text_output.hpp"

#include "p2p/crypto/seed_text.hpp"
#include "p2p/log/log.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

using namespace ondrel;
using namespace ondrel::cli;
using ondrel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

Config config_at(const fs::path& blocks) {
  Config c;
  c.blockstore_path = blocks.string();
  return c;
}

p2p::Bytes bytes(std::string_view s) { return p2p::Bytes(s.begin(), s.end()); }

}  // namespace

TEST(Dotenv, LinesBecomeEntries) {
  const auto entries = parse_dotenv(
      "# a comment\n"
      "PLAIN=value\n"
      "  SPACED =  padded value  \n"
      "export EXPORTED=yes\n"
      "DOUBLE=\"kept # inside\"\n"
      "SINGLE='single'\n"
      "COMMENTED=before # after\n"
      "EMPTY=\n"
      "no equals sign\n"
      "=no key\n"
      "WINDOWS=crlf\r\n"
      "PLAIN=later wins\n");
  const std::map<std::string, std::string> expected{
      {"PLAIN", "later wins"}, {"SPACED", "padded value"}, {"EXPORTED", "yes"}, {"DOUBLE", "kept # inside"},
      {"SINGLE", "single"},    {"COMMENTED", "before"},    {"EMPTY", ""},     {"WINDOWS", "crlf"}};
  EXPECT_EQ(entries, expected);
}

TEST(Dotenv, VariablesAlreadySetWin) {
  TempDir dir;
  std::ofstream(dir.path() / ".env") << "ONDREL_TEST_SET=from file\nONDREL_TEST_UNSET=from file\n";
  ::setenv("ONDREL_TEST_SET", "from environment", 1);
  ::unsetenv("ONDREL_TEST_UNSET");
  EXPECT_EQ(load_dotenv(dir.path() / ".env"), 1u);
  EXPECT_STREQ(std::getenv("ONDREL_TEST_SET"), "from environment");
  EXPECT_STREQ(std::getenv("ONDREL_TEST_UNSET"), "from file");
  EXPECT_EQ(load_dotenv(dir.path() / "missing.env"), 0u);
  ::unsetenv("ONDREL_TEST_SET");
  ::unsetenv("ONDREL_TEST_UNSET");
}

TEST(Identity, SeedFileIsMadeOnceOwnerOnlyAndFixesTheKey) {
  TempDir dir;
  const Config config = config_at(dir.path() / "repo" / "blocks");
  EXPECT_EQ(seed_file_path(config), dir.path() / "repo" / "seed");
  ::unsetenv("ONDREL_SEED");
  const auto first = get_key_pair(std::nullopt, config);
  const auto file = dir.path() / "repo" / "seed";
  ASSERT_TRUE(fs::exists(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string seed;
  std::ifstream(file) >> seed;
  EXPECT_EQ(seed.size(), kSeedLength);
  for (char c : seed) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << seed;
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->public_key(), p2p::crypto::ed25519_from_seed_text(seed).public_key());
  const auto again = get_key_pair(std::nullopt, config);
  EXPECT_EQ(again->public_key(), first->public_key());
  // A seed written by hand with a line end is trimmed.
  std::ofstream(file, std::ios::trunc) << "  hand written\n";
  EXPECT_EQ(get_key_pair(std::nullopt, config)->public_key(), p2p::crypto::ed25519_from_seed_text("hand written").public_key());
}

TEST(Identity, ExplicitSeedThenEnvironmentThenFile) {
  TempDir dir;
  const Config config = config_at(dir.path() / "blocks");
  Config without_path;
  without_path.blockstore_path = std::nullopt;
  const auto key_of = [](const std::string& text) { return p2p::crypto::ed25519_from_seed_text(text).public_key(); };

  ::setenv("ONDREL_SEED", "from env", 1);
  std::vector<std::string> lines;
  p2p::log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(get_key_pair(std::string("explicit"), config)->public_key(), key_of("explicit"));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(get_key_pair(std::nullopt, config)->public_key(), key_of("from env"));
  EXPECT_EQ(lines, std::vector<std::string>{"Using seed from environment variable"});
  EXPECT_FALSE(fs::exists(dir.path() / "seed")) << "the seed file was written although a seed was given";
  p2p::log::reset();

  ::unsetenv("ONDREL_SEED");
  EXPECT_EQ(get_key_pair(std::nullopt, without_path), std::nullopt);
  EXPECT_TRUE(get_key_pair(std::string(""), config).has_value());  // an empty seed counts as none
  EXPECT_TRUE(fs::exists(dir.path() / "seed"));
}

TEST(TextOutput, InvalidUtf8IsReplaced) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\x80\x80", r + r},                          // stray continuation bytes, one each
      {"\xE2\x82", r},                              // a truncated sequence, once
      {"\xE2\x82x", r + "x"},
      {"\xC0\xAF", r + r},                          // overlong
      {"\xED\xA0\x80", r + r + r},                  // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},          // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_with_replacement(bytes(c.in)), c.out);
}

TEST(ScopedPeer, TcpTakesThePortAndWebSocketOneOfItsOwn) {
  EXPECT_EQ(listen_addrs_for(4001), (std::vector<std::string>{"/ip4/0.0.0.0/tcp/4001", "/ip4/0.0.0.0/tcp/0/ws"}));
  const auto chosen = listen_addrs_for(0);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_NE(chosen[0], "/ip4/0.0.0.0/tcp/0");
  EXPECT_GT(free_tcp_port(), 0);
}

TEST(Parser, CommandsOptionsAndDefaults) {
  struct Case {
    std::vector<std::string> argv;
    bool ok;
    std::string command;
  } cases[] = {
      {{"daemon"}, true, "daemon"},
      {{"--debug", "daemon", "--offline", "--port", "0", "--reprovide-interval", "-1"}, true, "daemon"},
      {{"add", "f.txt", "--chunker", "size-1024", "--blockstore-type", "memory"}, true, "add"},
      {{"get", "bafy", "--provider", "/ip4/127.0.0.1/tcp/1/p2p/x", "--out", "o", "--seed", "s"}, true, "get"},
      {{}, false, ""},                                   // a command is required
      {{"nosuch"}, false, ""},
      {{"add"}, false, ""},                              // its file is required
      {{"get", "x", "--blockstore-type", "disk"}, false, ""},
      {{"daemon", "--port", "many"}, false, ""},
      {{"daemon", "--api"}, false, ""},                  // not served by this program
  };
  for (const auto& c : cases) {
    Arguments args;
    auto parser = get_parser(args, 4001);
    std::vector<std::string> words{"ondrel"};
    words.insert(words.end(), c.argv.begin(), c.argv.end());
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    bool ok = true;
    try {
      parser->parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok) << words.size() << " words, first " << (c.argv.empty() ? "" : c.argv[0]);
    if (ok) EXPECT_EQ(args.command, c.command);
  }
  Arguments args;
  auto parser = get_parser(args, 4123);
  const char* argv[] = {"ondrel", "get", "bafy"};
  parser->parse(3, argv);
  EXPECT_EQ(args.port, 4123);
  EXPECT_EQ(args.blockstore_type, "filesystem");
  EXPECT_EQ(args.blockstore_path, ".ondrel/blocks");
  EXPECT_FALSE(args.offline);
  EXPECT_FALSE(args.provider.has_value());
  EXPECT_FALSE(args.out.has_value());
  EXPECT_FALSE(args.seed.has_value());
}
