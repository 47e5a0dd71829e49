// Two devices, each a `tovrik daemon start` in a network namespace of its own with its own home
// directory, joined by a veth pair: the program's commands find the other device, send it a
// file and report on both daemons as a user at a shell would see it.

#include "../../tovrik/daemon/child_process.hpp"
#include "file_fixtures.hpp"
#include "veth_link.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tovrik::e2e::ScratchDir;
using tovrik::e2e::VethLink;
using tovrik::testing::ChildProcess;
using tovrik::testing::ProgramOptions;
using tovrik::testing::ProgramResult;
using namespace std::chrono_literals;

constexpr std::uint64_t kFileSize = 3 * 1024 * 1024 + 17;

// Polls `condition` every 200 ms; false when the hang guard passes first.
template <class F>
bool wait_for(F condition, std::chrono::seconds guard = 60s) {
  const auto give_up = std::chrono::steady_clock::now() + guard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// The full path of `name` in PATH (children are started without a PATH search).
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return name;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// One device: a home directory, the namespace its daemon and commands run in, and the socket
// setting its commands are given.
struct Device {
  std::string ns;
  fs::path home;
  std::map<std::string, std::optional<std::string>> env;  // HOME and the socket setting
  fs::path sock;                                           // where the daemon's socket is
  std::unique_ptr<ChildProcess> daemon;
  std::string peer_id;

  fs::path pid_file() const { return fs::path(sock).replace_extension(".pid"); }
};

class CliE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!VethLink::available(why)) GTEST_SKIP() << why;
    try {
      link_ = std::make_unique<VethLink>("tvkc" + std::to_string(::getpid()));
    } catch (const std::exception& e) {
      GTEST_SKIP() << "cannot make network namespaces: " << e.what();
    }
    // Device a keeps every default under its home; device b names its socket by the
    // environment variable and its download directory by option.
    a_.ns = link_->ns_a();
    a_.home = dir_.path / "a" / "home";
    a_.env = {{"HOME", a_.home.string()}, {"TOVRIK_SOCK", std::nullopt}, {"TOVRIK_SEED", std::nullopt}};
    a_.sock = a_.home / ".tovrik" / "tovrik.sock";
    b_.ns = link_->ns_b();
    b_.home = dir_.path / "b" / "home";
    b_.sock = dir_.path / "b" / "run" / "b.sock";
    b_.env = {{"HOME", b_.home.string()}, {"TOVRIK_SOCK", b_.sock.string()}, {"TOVRIK_SEED", std::nullopt}};
    for (const Device* d : {&a_, &b_}) fs::create_directories(d->home);
    fs::create_directories(dir_.path / "a" / "work" / "docs");
    fs::create_directories(dir_.path / "b" / "work");
  }

  void TearDown() override {
    // The daemons go before their namespaces.
    for (Device* d : {&a_, &b_}) d->daemon.reset();
    link_.reset();
  }

  std::vector<std::string> in_namespace(const Device& d, std::vector<std::string> args) {
    args.insert(args.begin(), TOVRIK_BINARY);
    auto argv = VethLink::inside(d.ns, std::move(args));
    argv[0] = ip_;
    return argv;
  }

  // One run of the program on device `d`, in working directory `cwd` (the scratch directory
  // when empty).
  ProgramResult tovrik(const Device& d, std::vector<std::string> args, fs::path cwd = {}) {
    ProgramOptions options;
    options.env = d.env;
    options.cwd = cwd.empty() ? dir_.path : cwd;
    return tovrik::testing::run_program(in_namespace(d, std::move(args)), options);
  }

  // Starts the daemon of `d` (its working directory is its home) and waits until it answers.
  void start_daemon(Device& d, std::vector<std::string> options) {
    std::vector<std::string> args = {"daemon", "start"};
    args.insert(args.end(), options.begin(), options.end());
    ProgramOptions po;
    po.env = d.env;
    po.cwd = d.home;
    d.daemon = std::make_unique<ChildProcess>(in_namespace(d, args), po, dir_.path);
    const bool up = wait_for([&] { return !d.daemon->running() || tovrik(d, {"status"}).exit_code == 0; });
    ASSERT_TRUE(up && d.daemon->running()) << "the daemon did not come up:\n" << d.daemon->err_so_far();
    const auto identity = lines_of(tovrik(d, {"identity"}).out);
    ASSERT_FALSE(identity.empty());
    ASSERT_EQ(identity[0].rfind("Peer ID: ", 0), 0u) << identity[0];
    d.peer_id = identity[0].substr(9);
  }

  std::string ip_ = find_program("ip");
  ScratchDir dir_;
  std::unique_ptr<VethLink> link_;
  Device a_;
  Device b_;
};

TEST_F(CliE2E, TwoDaemonsFindEachOtherAndAFileArrivesWhole) {
  ASSERT_NO_FATAL_FAILURE(start_daemon(a_, {}));
  ASSERT_NO_FATAL_FAILURE(start_daemon(b_, {"--download-dir", (dir_.path / "b" / "downloads").string()}));
  EXPECT_EQ(a_.daemon->out_so_far(), "Starting Tovrik daemon on port 4001...\n");
  EXPECT_NE(a_.daemon->err_so_far().find("Daemon listening on " + a_.sock.string() + "\n"), std::string::npos)
      << a_.daemon->err_so_far();
  EXPECT_TRUE(fs::exists(a_.pid_file()));
  EXPECT_TRUE(fs::exists(b_.pid_file()));

  {  // the daemon commands and the plain reports
    SCOPED_TRACE("reports");
    for (const Device* d : {&a_, &b_}) {
      auto status = tovrik(*d, {"daemon", "status"});
      EXPECT_EQ(status.out, "Daemon is running.\n");
      EXPECT_EQ(status.exit_code, 0);
      EXPECT_EQ(tovrik(*d, {"status"}).out, "Status: ok\nPeer ID: " + d->peer_id + "\n");
      auto identity = lines_of(tovrik(*d, {"identity"}).out);
      ASSERT_GE(identity.size(), 3u);
      EXPECT_EQ(identity[1], "Addresses:");
      for (std::size_t i = 2; i < identity.size(); ++i) EXPECT_EQ(identity[i].rfind("  /", 0), 0u) << identity[i];
      EXPECT_EQ(tovrik(*d, {"transfers"}).out, "No transfers.\n");
    }
    EXPECT_NE(a_.peer_id, b_.peer_id);
    // The default download directory is under the home of the daemon's user.
    EXPECT_EQ(tovrik(a_, {"download-dir"}).out,
              "Download directory: " + (a_.home / ".tovrik" / "downloads").string() + "\n");
    EXPECT_EQ(tovrik(b_, {"download-dir"}).out,
              "Download directory: " + (dir_.path / "b" / "downloads").string() + "\n");
  }

  {  // discovery by mDNS over the veth pair
    SCOPED_TRACE("discover");
    ProgramResult found;
    EXPECT_TRUE(wait_for([&] {
      found = tovrik(a_, {"discover"});
      return found.out.find(b_.peer_id) != std::string::npos;
    })) << found.out;
    const auto lines = lines_of(found.out);
    ASSERT_GE(lines.size(), 4u) << found.out;
    EXPECT_EQ(lines[0], "Found 1 peer(s):");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "  " + b_.peer_id);
    EXPECT_EQ(lines[3].rfind("    /", 0), 0u) << lines[3];
    EXPECT_NE(found.out.find(std::string("/ip4/") + VethLink::kAddrB + "/"), std::string::npos) << found.out;
    EXPECT_EQ(lines.back(), "");
  }

  {  // connect and ping
    SCOPED_TRACE("connect and ping");
    const std::string addr = std::string("/ip4/") + VethLink::kAddrB + "/tcp/4001/p2p/" + b_.peer_id;
    auto connected = tovrik(a_, {"connect", addr});
    EXPECT_EQ(connected.out, "Connecting to " + addr + "...\nConnected to peer: " + b_.peer_id + "\n");
    EXPECT_EQ(connected.exit_code, 0) << connected.err;

    auto pinged = tovrik(a_, {"ping", b_.peer_id, "-c", "2"});
    EXPECT_EQ(pinged.exit_code, 0) << pinged.err;
    const std::regex expected(
        "ping 1: [0-9]+\\.[0-9]+ ms\nping 2: [0-9]+\\.[0-9]+ ms\n\n--- " + b_.peer_id +
        " ---\nrtt avg: [0-9]+\\.[0-9]+ ms, loss: 0\\.0%\n");
    EXPECT_TRUE(std::regex_match(pinged.out, expected)) << pinged.out;
  }

  // The receiver moves its downloads at run time, to a directory typed relative to where the
  // command runs.
  const fs::path incoming = dir_.path / "b" / "work" / "incoming";
  auto moved = tovrik(b_, {"set-download-dir", "incoming"}, dir_.path / "b" / "work");
  EXPECT_EQ(moved.out, "Download directory changed to: " + incoming.string() + "\n");
  EXPECT_EQ(moved.exit_code, 0) << moved.err;
  EXPECT_EQ(tovrik(b_, {"download-dir"}).out, "Download directory: " + incoming.string() + "\n");

  {  // the send, with FILE relative to a directory that is not the daemon's
    SCOPED_TRACE("send");
    const fs::path source = dir_.path / "a" / "work" / "docs" / "report.bin";
    tovrik::e2e::write_pattern_file(source, kFileSize, 7);
    auto sent = tovrik(a_, {"send", "docs/report.bin", "--to", b_.peer_id}, dir_.path / "a" / "work");
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    const std::regex expected("Sending docs/report\\.bin to " + b_.peer_id +
                                     "\\.\\.\\.\nTransfer started: [0-9a-f]{12}\nStatus: completed\n");
    EXPECT_TRUE(std::regex_match(sent.out, expected)) << sent.out << sent.err;
    const fs::path arrived = incoming / "report.bin";
    EXPECT_TRUE(wait_for([&] { return fs::exists(arrived) && fs::file_size(arrived) == kFileSize; }));
    EXPECT_TRUE(tovrik::e2e::files_equal(source, arrived));

    const std::string transfer_id = sent.out.substr(sent.out.find("Transfer started: ") + 18, 12);
    const std::string header = pad("ID", 14) + " " + pad("File", 20) + " " + pad("Status", 14) + " " + pad("Progress", 10);
    const std::string row = pad(transfer_id, 14) + " " + pad("report.bin", 20) + " " + pad("completed", 14) + " 100%";
    EXPECT_EQ(tovrik(a_, {"transfers"}).out, header + "\n" + std::string(60, '-') + "\n" + row + "\n");
    std::string on_b;
    EXPECT_TRUE(wait_for([&] {
      on_b = tovrik(b_, {"transfers"}).out;
      return on_b.find("completed") != std::string::npos;
    })) << on_b;
    const auto b_lines = lines_of(on_b);
    ASSERT_EQ(b_lines.size(), 3u) << on_b;
    EXPECT_EQ(b_lines[0], header);
    EXPECT_NE(b_lines[2].find(" report.bin "), std::string::npos) << b_lines[2];
    EXPECT_EQ(b_lines[2].substr(b_lines[2].size() - 5), " 100%");
  }

  {  // stopping, and the commands afterwards; b goes first, so that a then sends to a peer gone
    SCOPED_TRACE("stop");
    for (Device* d : {&b_, &a_}) {
      auto stopped = tovrik(*d, {"daemon", "stop"});
      EXPECT_EQ(stopped.out, "Daemon stopped.\n");
      EXPECT_EQ(stopped.exit_code, 0);
      EXPECT_TRUE(wait_for([&] { return !d->daemon->running(); }, 30s));
      auto ended = d->daemon->wait();
      EXPECT_EQ(ended.exit_code, 0) << ended.err;
      const std::string log = ended.err;
      EXPECT_NE(log.find("Signal received, shutting down...\n"), std::string::npos) << log;
      EXPECT_NE(log.find("Stopping daemon...\n"), std::string::npos) << log;
      EXPECT_FALSE(fs::exists(d->sock));
      EXPECT_FALSE(fs::exists(d->pid_file()));

      EXPECT_EQ(tovrik(*d, {"daemon", "status"}).out, "Daemon is not running.\n");
      EXPECT_EQ(tovrik(*d, {"daemon", "stop"}).out, "No daemon running.\n");
      auto orphan = tovrik(*d, {"status"});
      EXPECT_EQ(orphan.out, "");
      EXPECT_EQ(orphan.err,
                "Error: Daemon not running (socket not found: " + d->sock.string() + "). Start the daemon first.\n");
      EXPECT_EQ(orphan.exit_code, 1);

      if (d == &b_) {  // a failed transfer is still an answer: its status says how it ended
        auto failed = tovrik(a_, {"send", "docs/report.bin", "--to", b_.peer_id}, dir_.path / "a" / "work");
        const std::regex expected("Sending docs/report\\.bin to " + b_.peer_id +
                                         "\\.\\.\\.\nTransfer started: [0-9a-f]{12}\nStatus: failed\n");
        EXPECT_TRUE(std::regex_match(failed.out, expected)) << failed.out << failed.err;
        EXPECT_EQ(failed.exit_code, 0);
      }
    }
  }
}

}  // namespace

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A daemon killed outright leaves its socket and PID file behind; the program must see through
// both, start a new daemon over them, keep the seeded identity, and clean up after Ctrl-C.
TEST_F(CliE2E, DaemonRecoversFromWhatAKilledDaemonLeftAndCleansUpOnInterrupt) {
  a_.env["TOVRIK_SEED"] = "kitchen laptop";
  ASSERT_NO_FATAL_FAILURE(start_daemon(a_, {}));
  const std::string first_id = a_.peer_id;
  EXPECT_EQ(read_text(a_.pid_file()), std::to_string(a_.daemon->pid()));
  const std::string dead_pid = std::to_string(a_.daemon->pid());

  a_.daemon->send_signal(SIGKILL);
  EXPECT_EQ(a_.daemon->wait().signal, SIGKILL);
  ASSERT_TRUE(fs::exists(a_.sock));
  ASSERT_TRUE(fs::exists(a_.pid_file()));

  // The socket file is there, but nobody answers on it.
  auto refused = tovrik(a_, {"status"});
  EXPECT_EQ(refused.err, "Error: Connection refused\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.exit_code, 1);
  // The PID file names a process that is gone: not running, and the file is cleared away.
  EXPECT_EQ(tovrik(a_, {"daemon", "status"}).out, "Daemon is not running.\n");
  EXPECT_FALSE(fs::exists(a_.pid_file()));
  std::ofstream(a_.pid_file()) << dead_pid;
  EXPECT_EQ(tovrik(a_, {"daemon", "stop"}).out, "No daemon running.\n");
  EXPECT_FALSE(fs::exists(a_.pid_file()));

  // A PID file that holds no number does not stop a new daemon either; the stale socket is
  // replaced by the new daemon's.
  std::ofstream(a_.pid_file()) << "not a pid";
  ASSERT_NO_FATAL_FAILURE(start_daemon(a_, {}));
  EXPECT_EQ(a_.peer_id, first_id) << "the same seed must give the same peer ID";
  EXPECT_EQ(read_text(a_.pid_file()), std::to_string(a_.daemon->pid()));
  // A second start for the same socket is refused while this one runs.
  auto second = tovrik(a_, {"daemon", "start"});
  EXPECT_EQ(second.out, "Daemon already running.\n");
  EXPECT_EQ(second.exit_code, 0);

  a_.daemon->send_signal(SIGINT);
  EXPECT_TRUE(wait_for([&] { return !a_.daemon->running(); }, 30s));
  auto ended = a_.daemon->wait();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_NE(ended.err.find("Signal received, shutting down...\n"), std::string::npos) << ended.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(a_.sock)));
  EXPECT_FALSE(fs::exists(a_.pid_file()));
}

}  // namespace
