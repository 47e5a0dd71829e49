// bench_ondrel_transfer [size in MiB, default 1024]
//
// `ondrel add` of one pseudo-random file, `ondrel daemon` serving it and `ondrel get` fetching
// it into a file, all over loopback, each a process of its own so that its peak resident memory
// (ru_maxrss) is its own. The limit is a plain file copy over raw TCP on loopback in the same
// run: one process reads the file and writes it to a socket, another reads the socket and
// writes the copy.
//
// Targets: get at least 0.25 of raw TCP's throughput; every ondrel process below 128 MiB peak.

#include "../../tests/interop/seeded_bytes.hpp"
#include "../../tests/ondrel/cli/ondrel_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ondrel::testing::OndrelProcess;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMinRatio = 0.25;
constexpr double kMemoryBudgetMiB = 128.0;
const std::string kProgram = ONDREL_PROGRAM;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "error: %s\n", what.c_str());
  std::exit(2);
}

void write_input(const fs::path& file, std::uint64_t size) {
  if (!tovrik::testing::write_seeded_file(file, size, 42)) fail("cannot write " + file.string());
}

bool same_content(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
  }
  return true;
}

// Copies `from` to `to` through a TCP connection on loopback between two child processes and
// gives the wall-clock seconds from the first byte read to the last byte written.
double raw_tcp_copy(const fs::path& from, const fs::path& to) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    fail("cannot listen on loopback");
  const auto start = Clock::now();
  const pid_t receiver = ::fork();
  if (receiver == 0) {
    const int conn = ::accept(listener, nullptr, nullptr);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = ::read(conn, buf.data(), buf.size())) > 0;) out.write(buf.data(), n);
    ::_exit(out.flush() ? 0 : 1);
  }
  const pid_t sender = ::fork();
  if (sender == 0) {
    const int conn = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(conn, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
    std::ifstream in(from, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      for (std::streamsize off = 0; off < in.gcount();) {
        const ssize_t n = ::write(conn, buf.data() + off, static_cast<std::size_t>(in.gcount() - off));
        if (n <= 0) ::_exit(1);
        off += n;
      }
    }
    ::_exit(0);
  }
  ::close(listener);
  int s1 = 0, s2 = 0;
  ::waitpid(sender, &s1, 0);
  ::waitpid(receiver, &s2, 0);
  const double seconds = seconds_since(start);
  if (!WIFEXITED(s1) || WEXITSTATUS(s1) != 0 || !WIFEXITED(s2) || WEXITSTATUS(s2) != 0) fail("raw TCP copy failed");
  return seconds;
}

const char* verdict(bool ok) { return ok ? "ok" : "BELOW TARGET"; }

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = size_mib * 1024 * 1024;
  const double mib = static_cast<double>(size) / kMiB;
  std::string pattern = (fs::temp_directory_path() / "bench-ondrel-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path dir = pattern;
  const fs::path sender = dir / "sender";
  const fs::path receiver = dir / "receiver";
  fs::create_directories(sender);
  fs::create_directories(receiver);
  const fs::path input = sender / "input.bin";

  std::printf("input: %llu MiB pseudo-random file in %s\n", static_cast<unsigned long long>(size_mib), dir.c_str());
  write_input(input, size);

  const double raw = raw_tcp_copy(input, receiver / "raw-copy.bin");
  if (!same_content(input, receiver / "raw-copy.bin")) fail("the raw TCP copy differs");
  fs::remove(receiver / "raw-copy.bin");
  std::printf("%-28s %8.1f MiB/s (%.2f s)\n", "raw TCP file copy:", mib / raw, raw);

  auto start = Clock::now();
  OndrelProcess add(kProgram, sender, {"add", "input.bin", "--offline", "--port", "0"}, {}, "add");
  const auto added = add.finish(std::chrono::seconds(3600));
  const double add_seconds = seconds_since(start);
  const std::string cid = ondrel::testing::logged_cid(added.err);
  if (added.status != 0 || cid.empty()) fail("ondrel add failed:\n" + added.err);
  std::printf("%-28s %8.1f MiB/s (%.2f s), peak RSS %.1f MiB\n", "ondrel add (filesystem):", mib / add_seconds,
              add_seconds, added.max_rss_mib);

  OndrelProcess daemon(kProgram, sender, {"daemon", "--offline", "--port", "0"}, {}, "daemon");
  if (!daemon.wait_for_log("Daemon is running.")) fail("the daemon did not start:\n" + daemon.log());
  const std::string provider = ondrel::testing::logged_loopback_addr(daemon.log());

  start = Clock::now();
  OndrelProcess get(kProgram, receiver, {"get", cid, "--provider", provider, "--out", "output.bin", "--port", "0"}, {},
                    "get");
  const auto got = get.finish(std::chrono::seconds(3600));
  const double get_seconds = seconds_since(start);
  const auto served = daemon.stop(SIGINT);
  if (got.status != 0 || got.err.find("Saved to") == std::string::npos) fail("ondrel get failed:\n" + got.err);
  if (!same_content(input, receiver / "output.bin")) fail("the fetched file differs");

  const double ratio = raw / get_seconds;
  std::printf("%-28s %8.1f MiB/s (%.2f s), peak RSS %.1f MiB\n", "ondrel get (filesystem):", mib / get_seconds,
              get_seconds, got.max_rss_mib);
  std::printf("%-28s peak RSS %.1f MiB\n", "ondrel daemon (serving):", served.max_rss_mib);
  std::printf("%-28s %.3f (target >= %.2f: %s)\n", "get / raw TCP:", ratio, kMinRatio, verdict(ratio >= kMinRatio));
  const double peak = std::max({added.max_rss_mib, got.max_rss_mib, served.max_rss_mib});
  std::printf("%-28s %.1f MiB (target < %.0f: %s)\n", "largest peak RSS:", peak, kMemoryBudgetMiB,
              verdict(peak < kMemoryBudgetMiB));
  fs::remove_all(dir);
  return 0;
}
