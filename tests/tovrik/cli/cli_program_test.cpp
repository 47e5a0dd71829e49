// The built `tovrik` program, run as a user would, against a daemon server over a fake service
// (in a thread of this test) or against no daemon at all.

#include "../daemon/child_process.hpp"
#include "../daemon/fake_service.hpp"
#include "../daemon/log_capture.hpp"
#include "../daemon/server_thread.hpp"
#include "../daemon/wait_until.hpp"
#include "../ipc/fake_daemon.hpp"
#include "../ipc/stale_socket.hpp"
#include "../ipc/temp_dir.hpp"

#include "tovrik/daemon/pid_file.hpp"
#include "tovrik/ipc/frame.hpp"
#include "tovrik/ipc/msgpack.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOptions;
using testing::ProgramResult;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fake service with answers worth printing, and a record of the paths it was asked to send.
class PrintableService : public fakes::FakeService {
 public:
  std::vector<std::string> sent_paths;

  p2p::async::Task<PingResult> ping_peer(const std::string& peer_id, int count) override {
    if (!started) throw std::runtime_error("Engine not started");
    co_return PingResult{peer_id, count, {12.34, -1.0, 0.5}, 6.42, 33.3};
  }
  p2p::async::Task<TransferInfo> send_file(const std::string& file, const std::string& target) override {
    sent_paths.push_back(file);
    co_return co_await FakeService::send_file(file, target);
  }
};

class TovrikProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home); }

  // Runs the program with HOME in the temporary directory and neither TOVRIK_SOCK nor
  // TOVRIK_SEED set, plus the changes given.
  ProgramResult tovrik(std::vector<std::string> args, ProgramOptions options = {}) {
    args.insert(args.begin(), TOVRIK_BINARY);
    options.env.emplace("HOME", home);
    options.env.emplace("TOVRIK_SOCK", std::nullopt);
    options.env.emplace("TOVRIK_SEED", std::nullopt);
    return testing::run_program(args, options);
  }
  // The program with --sock pointing at this test's socket.
  ProgramResult against_daemon(std::vector<std::string> args, ProgramOptions options = {}) {
    args.insert(args.begin(), {"--sock", sock});
    return tovrik(std::move(args), std::move(options));
  }

  ipc::testing::TempDir dir;
  std::string home = dir.file("home");
  std::string sock = dir.file("d.sock");
  std::string default_sock = dir.file("home/.tovrik/tovrik.sock");
  PrintableService service;
  testing::LogCapture log;  // keeps the test server's lines out of the test's output
};

std::string no_daemon_error(const std::string& path) {
  return "Error: Daemon not running (socket not found: " + path + "). Start the daemon first.\n";
}

TEST_F(TovrikProgramTest, ActionCommandsPrintTheirAnswers) {
  service.peers = {{"12D3KooWPeerA", {"/ip4/10.0.0.2/tcp/4001", "/ip6/::1/tcp/4001"}, "laptop", true}};
  service.transfers = {
      {"0123456789ab", "notes.txt", 10, "transferring", 0.125, "s", "r", "c"},
      {"ba9876543210", "a-file-name-of-25-chars.x", 20, "completed", 1.0, "s", "r", "c"},
  };
  testing::ServerThread server(service, sock);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"status"}, "Status: ok\nPeer ID: 12D3KooWSelf\n"},
      {{"identity"}, "Peer ID: 12D3KooWSelf\nAddresses:\n  /ip4/127.0.0.1/tcp/4001\n"},
      {{"discover"}, "Found 1 peer(s):\n\n  12D3KooWPeerA\n    /ip4/10.0.0.2/tcp/4001\n    /ip6/::1/tcp/4001\n\n"},
      {{"transfers"},
       "ID             File                 Status         Progress  \n" + std::string(60, '-') +
           "\n"
           "0123456789ab   notes.txt            transferring   12%\n"
           "ba9876543210   a-file-name-of-25-chars.x completed      100%\n"},
      {{"ping", "-c", "3", "12D3KooWPeerA"},
       "ping 1: 12.34 ms\nping 2: timeout\nping 3: 0.5 ms\n\n--- 12D3KooWPeerA ---\nrtt avg: 6.42 ms, loss: 33.3%\n"},
      {{"connect", "/ip4/10.0.0.2/tcp/4001/p2p/12D3KooWPeerA"},
       "Connecting to /ip4/10.0.0.2/tcp/4001/p2p/12D3KooWPeerA...\nConnected to peer: 12D3KooWPeerA\n"},
      {{"download-dir"}, "Download directory: /tmp/downloads\n"},
      {{"set-download-dir", "/srv/incoming"}, "Download directory changed to: /srv/incoming\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = against_daemon(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST_F(TovrikProgramTest, EmptyListsHaveTheirOwnLine) {
  testing::ServerThread server(service, sock);
  EXPECT_EQ(against_daemon({"discover"}).out, "No peers found on the network.\n");
  EXPECT_EQ(against_daemon({"transfers"}).out, "No transfers.\n");
}

TEST_F(TovrikProgramTest, SendGivesTheDaemonAnAbsolutePath) {
  fs::create_directories(dir.file("work"));
  std::ofstream(dir.file("work/notes.txt")) << "hello";
  testing::ServerThread server(service, sock);
  ProgramOptions in_work;
  in_work.cwd = dir.file("work");
  auto r = against_daemon({"send", "notes.txt", "--to", "12D3KooWPeerA"}, in_work);
  EXPECT_EQ(r.out, "Sending notes.txt to 12D3KooWPeerA...\nTransfer started: abcdef012345\nStatus: completed\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  server.stop();
  ASSERT_EQ(service.sent_paths.size(), 1u);
  EXPECT_EQ(service.sent_paths[0], fs::canonical(dir.file("work")).string() + "/notes.txt");
}

TEST_F(TovrikProgramTest, RefusalsPrintErrorAfterTheProgressLine) {
  std::ofstream(dir.file("f.txt")) << "x";
  service.started = false;  // the engine has not started: most actions are refused
  testing::ServerThread server(service, sock);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"connect", "/ip4/10.0.0.2/tcp/4001"}, "Connecting to /ip4/10.0.0.2/tcp/4001...\n", "Error: Engine not started\n"},
      {{"send", dir.file("f.txt"), "--to", "P"}, "Sending " + dir.file("f.txt") + " to P...\n", "Error: Engine not started\n"},
      {{"ping", "P"}, "", "Error: Engine not started\n"},
      {{"status"}, "", "Error: Engine not started\n"},
      {{"identity"}, "", "Error: Engine not started\n"},
      {{"set-download-dir", ""}, "", "Error: Missing 'dir' param\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = against_daemon(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 1);
  }
  service.started = true;
  auto r = against_daemon({"connect", "/ip4/10.0.0.2/tcp/4001"});
  EXPECT_EQ(r.err, "Error: Address must include /p2p/<peer_id>\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(TovrikProgramTest, WithoutADaemonOnlyTheErrorLineIsPrinted) {
  std::ofstream(dir.file("f.txt")) << "x";
  const std::vector<std::vector<std::string>> commands = {
      {"discover"}, {"send", dir.file("f.txt"), "--to", "P"}, {"transfers"}, {"identity"}, {"status"},
      {"connect", "/ip4/1.2.3.4/tcp/1/p2p/P"}, {"ping", "P"}, {"download-dir"}, {"set-download-dir", "/x"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    auto r = against_daemon(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, no_daemon_error(sock));
    EXPECT_EQ(r.exit_code, 1);
  }
}

TEST_F(TovrikProgramTest, SocketWithNobodyListeningIsAConnectionError) {
  ASSERT_NO_FATAL_FAILURE(ipc::testing::leave_stale_socket(sock));
  auto r = against_daemon({"status"});
  EXPECT_EQ(r.err, "Error: Connection refused\n");
  EXPECT_EQ(r.exit_code, 1);
}

// A daemon that breaks off or answers with something that is no response: the command ends
// with one error line and status 1, whatever the command.
TEST_F(TovrikProgramTest, BrokenAnswersEndTheCommandWithOneErrorLine) {
  const std::uint32_t oversize = ipc::kMaxFrameSize + 1;
  struct Case {
    const char* name;
    ipc::Bytes reply;
    std::string err;
  };
  const Case cases[] = {
      {"hang-up before any byte", {}, "Error: Daemon closed connection\n"},
      {"hang-up inside the header", {0, 0}, "Error: Incomplete response from daemon\n"},
      {"hang-up inside the payload", {0, 0, 0, 9, 0x81, 0xa2}, "Error: Incomplete response from daemon\n"},
      {"oversize frame",
       {static_cast<std::uint8_t>(oversize >> 24), static_cast<std::uint8_t>(oversize >> 16),
        static_cast<std::uint8_t>(oversize >> 8), static_cast<std::uint8_t>(oversize)},
       "Error: Frame of " + std::to_string(oversize) + " bytes exceeds the limit of " +
           std::to_string(ipc::kMaxFrameSize) + " bytes\n"},
      {"a list instead of a map", ipc::length_prefix_pack(ipc::pack(ipc::Value(ipc::Array{1, 2}))),
       "Error: Response from daemon is array, not a map\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::testing::FakeDaemon daemon([&c](const ipc::Map&) { return ipc::testing::FakeDaemon::Reply{c.reply, true}; });
    for (const std::vector<std::string> args : {std::vector<std::string>{"status"}, {"discover"}, {"download-dir"}}) {
      auto r = tovrik({"--sock", daemon.socket_path(), args.front()});
      EXPECT_EQ(r.out, "") << args.front();
      EXPECT_EQ(r.err, c.err) << args.front();
      EXPECT_EQ(r.exit_code, 1) << args.front();
    }
  }
}

// The socket path: option over environment over default; empty means default; "~" expanded.
TEST_F(TovrikProgramTest, SocketPathComesFromOptionThenEnvironmentThenDefault) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::string path;
  };
  const Case cases[] = {
      {{}, std::nullopt, default_sock},
      {{"--sock", "/tmp/opt.sock"}, "/tmp/env.sock", "/tmp/opt.sock"},
      {{}, "/tmp/env.sock", "/tmp/env.sock"},
      {{"--sock", ""}, std::nullopt, default_sock},
      {{"--sock", ""}, "/tmp/env.sock", default_sock},
      {{"--sock", "~/other.sock"}, std::nullopt, home + "/other.sock"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("download-dir");
    ProgramOptions options;
    if (c.env) options.env.emplace("TOVRIK_SOCK", *c.env);
    auto r = tovrik(args, options);
    EXPECT_EQ(r.err, no_daemon_error(c.path)) << (c.env ? *c.env : "no env");
  }
  // And the default path reaches a daemon listening there.
  testing::ServerThread server(service, default_sock);
  EXPECT_EQ(tovrik({"status"}).out, "Status: ok\nPeer ID: 12D3KooWSelf\n");
}

TEST_F(TovrikProgramTest, UsageErrorsSendNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"no-such-command"},
      {"send", "/etc/hostname"},
      {"send", dir.file("missing.txt"), "--to", "P"},
      {"ping", "-c", "abc", "P"},
      {"ping"},
      {"daemon", "start", "--port", "x"},
      {"daemon", "start", "--port", "70000"},
      {"discover", "--sock", sock},  // group options stand before the command
      {},
  };
  for (const auto& args : cases) {
    auto r = against_daemon(args);
    EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "no command" : args.front());
    EXPECT_EQ(r.err.find("Daemon not running"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(TovrikProgramTest, HelpAndVersion) {
  auto version = tovrik({"--version"});
  EXPECT_EQ(version.out, "Tovrik 0.1.0\n");
  EXPECT_EQ(version.exit_code, 0);

  auto help = tovrik({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.find("Tovrik \xe2\x80\x94 A programmable peer-to-peer communication platform.\n\n"
                          "Share files and communicate directly between devices on your network without relying on "
                          "centralized servers. Powered by IPFS and libp2p."),
            0u);
  for (const char* text : {"Unix socket path for daemon communication.", "Identity seed for deterministic peer ID.",
                           "Manually connect to a peer by multiaddress.", "Change the download directory at runtime."}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(help.out.find("ADDR should be"), std::string::npos);  // only in the command's own help

  auto connect = tovrik({"connect", "--help"});
  EXPECT_NE(connect.out.find("ADDR should be a full multiaddress like: /ip4/127.0.0.1/tcp/4001/p2p/12D3Koo..."),
            std::string::npos);
  auto ping = tovrik({"ping", "--help"});
  EXPECT_NE(ping.out.find("Number of pings"), std::string::npos);
}

TEST_F(TovrikProgramTest, DaemonStatusLooksOnlyAtThePidFile) {
  const fs::path pid_file = dir.file("d.pid");
  struct Case {
    std::optional<std::string> content;
    std::string out;
    bool file_after;
  };
  const Case cases[] = {
      {std::nullopt, "Daemon is not running.\n", false},
      {"abc", "Daemon is not running.\n", false},
      {std::to_string(::getpid()), "Daemon is running.\n", true},
  };
  for (const Case& c : cases) {
    if (c.content) std::ofstream(pid_file) << *c.content;
    auto r = against_daemon({"daemon", "status"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(fs::exists(pid_file), c.file_after);
    fs::remove(pid_file);
  }
  // An empty --sock means the default socket, and so the PID file in the home directory.
  fs::create_directories(home + "/.tovrik");
  std::ofstream(home + "/.tovrik/tovrik.pid") << ::getpid();
  EXPECT_EQ(tovrik({"--sock", "", "daemon", "status"}).out, "Daemon is running.\n");
}

TEST_F(TovrikProgramTest, DaemonStopSignalsTheProcessOfThePidFile) {
  EXPECT_EQ(against_daemon({"daemon", "stop"}).out, "No daemon running.\n");

  testing::ChildProcess sleeper({"/bin/sleep", "300"}, {}, dir.file(""));
  std::ofstream(dir.file("d.pid")) << sleeper.pid();
  auto r = against_daemon({"daemon", "stop"});
  EXPECT_EQ(r.out, "Daemon stopped.\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(sleeper.wait().signal, SIGTERM);
}

TEST_F(TovrikProgramTest, DaemonStartRefusesASecondDaemon) {
  std::ofstream(dir.file("d.pid")) << ::getpid();  // a live process of ours
  auto r = against_daemon({"daemon", "start"});
  EXPECT_EQ(r.out, "Daemon already running.\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(fs::exists(sock));
}

// `argv` run in a network namespace of its own with only a loopback interface, so that a real
// engine's listener and mDNS stay off the machine's network (the socket file is reached through
// the file system all the same). Unchanged when no namespace can be made here.
std::vector<std::string> in_private_network(std::vector<std::string> argv) {
  std::string unshare;
  for (const char* candidate : {"/usr/bin/unshare", "/bin/unshare"}) {
    if (::access(candidate, X_OK) == 0) unshare = candidate;
  }
  if (unshare.empty()) return argv;
  std::vector<std::string> wrapper = {unshare, "--net"};
  if (::geteuid() != 0) wrapper.push_back("--map-root-user");
  std::vector<std::string> probe = wrapper;
  probe.push_back("/bin/true");
  if (testing::run_program(probe).exit_code != 0) return argv;
  // The shell brings the loopback up and then becomes the program (same process ID).
  for (const char* part : {"/bin/sh", "-c", "ip link set lo up 2>/dev/null; exec \"$@\"", "sh"}) wrapper.push_back(part);
  wrapper.insert(wrapper.end(), argv.begin(), argv.end());
  return wrapper;
}

// The real program with the engine this build has. While the engine is a placeholder, start
// fails after writing the PID file (which then counts as stale); with a real engine the daemon
// runs until SIGTERM and cleans up.
TEST_F(TovrikProgramTest, DaemonStartRunsTheDaemonInThisProcess) {
  const fs::path pid_file = dir.file("d.pid");
  ProgramOptions options;
  options.env.emplace("HOME", home);
  options.env.emplace("TOVRIK_SOCK", sock);
  options.env.emplace("TOVRIK_SEED", std::nullopt);
  std::vector<std::string> argv = {TOVRIK_BINARY, "daemon", "start", "--port", "0", "--download-dir", dir.file("in")};
  argv = in_private_network(std::move(argv));
  testing::ChildProcess daemon(argv, options, dir.file(""));
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(sock) || !daemon.running(); }));

  if (!daemon.running()) {
    auto r = daemon.wait();
    ASSERT_NE(r.err.find("The peer engine is not part of this build yet"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "Starting Tovrik daemon on port 0...\n");
    EXPECT_EQ(r.err, "Starting Tovrik daemon...\nPID: " + std::to_string(daemon.pid()) +
                         "\nInitializing libp2p...\nError: The peer engine is not part of this build yet\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_text(pid_file), std::to_string(daemon.pid()));  // left behind, stale
    EXPECT_EQ(tovrik({"daemon", "status"}, options).out, "Daemon is not running.\n");
    EXPECT_FALSE(fs::exists(pid_file));
    return;
  }
  EXPECT_EQ(read_text(pid_file), std::to_string(daemon.pid()));
  EXPECT_EQ(tovrik({"daemon", "status"}, options).out, "Daemon is running.\n");
  EXPECT_EQ(tovrik({"status"}, options).exit_code, 0);
  EXPECT_EQ(tovrik({"daemon", "stop"}, options).out, "Daemon stopped.\n");
  auto r = daemon.wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(pid_file));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
}

}  // namespace
}  // namespace tovrik
