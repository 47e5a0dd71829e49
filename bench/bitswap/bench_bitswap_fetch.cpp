// bench_bitswap_fetch [size in MiB, default 256]
//
// Fetches one pseudo-random UnixFS file (the DAG builder's defaults) from one host to another
// over loopback with Bitswap, walking the DAG with batches of 32 blocks, and compares the
// throughput with raw TCP over loopback in the same run (the fetch moves every byte through
// Noise, Yamux, the Bitswap codec and two SHA-256 checks, so raw TCP is its natural limit).
// Provider, fetcher and the raw TCP pair each run in a child process of their own, so that the
// fetcher's peak resident memory (ru_maxrss) is its own.
//
// Both throughputs are wall-clock figures and depend on how busy the machine is, so the CPU time
// of each side is printed too (MiB moved per CPU second is what the code itself costs).
//
// Target: fetcher peak memory below 96 MiB on top of the blocks its memory store keeps; the
// ratio is printed for comparison between runs, not checked.

#include "dag_fetch.hpp"

#include "p2p/async/run.hpp"
#include "p2p/ipld/allocator_tuning.hpp"
#include "p2p/async/task_group.hpp"
#include "p2p/host/host.hpp"
#include "p2p/ipld/dag_builder.hpp"
#include "p2p/ipld/memory_block_store.hpp"
#include "p2p/protocols/bitswap/bitswap.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace p2p;
using namespace std::chrono_literals;
using async::Task;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMemoryBudgetMiB = 96.0;

struct Report {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system of this side while it worked
  double max_rss_mib = 0;
  std::uint64_t bytes = 0;
  bool ok = false;
};

double cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double max_rss_mib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) std::exit(3);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

void fill_pseudo_random(Bytes& piece, std::uint32_t& x) {
  for (auto& b : piece) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 11);
  }
}

std::unique_ptr<Host> loopback_host(async::Executor ex) {
  HostConfig config;
  config.listen_addrs = {Multiaddr::parse("/ip4/127.0.0.1/tcp/0")};
  return make_host(std::move(ex), std::move(config));
}

Task<void> start(async::TaskGroup& group, Host& host, bitswap::Bitswap& bitswap) {
  Host* h = &host;
  bitswap::Bitswap* b = &bitswap;
  co_await group.start([h](async::Ready<std::monostate> ready) { return h->run([ready] { ready(); }); });
  co_await group.start([b](async::Ready<std::monostate> ready) { return b->run([ready] { ready(); }); });
}

// Child: adds the file, announces "peer-id addr root" on `announce`, serves until `stop` ends,
// then reports the CPU time it spent serving on `out`.
[[noreturn]] void provider(std::uint64_t size, int announce, int stop, int out) {
  Report report;
  async::run([&]() -> Task<void> {
    auto ex = co_await async::current_executor();
    auto store = std::make_shared<ipld::MemoryBlockStore>();
    ipld::DagBuilder builder(*store);
    Bytes piece(1 << 20);
    std::uint32_t x = 2463534242u;
    for (std::uint64_t left = size; left > 0;) {
      piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)));
      fill_pseudo_random(piece, x);
      builder.write(piece);
      left -= piece.size();
    }
    const Cid root = builder.finish();
    auto host = loopback_host(ex);
    bitswap::Bitswap bitswap(*host, store);
    const double cpu_before = cpu_seconds();
    co_await async::task_scope([&](async::TaskGroup& group) -> Task<void> {
      co_await start(group, *host, bitswap);
      const std::string line = host->id().to_string() + " " + host->addrs().at(0).to_string() + " " + root.to_string() + "\n";
      write_all(announce, line.data(), line.size());
      asio::posix::stream_descriptor until(ex, stop);
      char c = 0;
      async::error_code ec;
      co_await asio::async_read(until, asio::buffer(&c, 1), asio::redirect_error(async::use_task, ec));
    });
    report.cpu_seconds = cpu_seconds() - cpu_before;
  }());
  report.ok = true;
  write_all(out, &report, sizeof report);
  std::_Exit(0);
}

// Child: fetches the announced file and reports on `out`.
[[noreturn]] void fetcher(int announce, int out) {
  std::string line = read_line(announce);
  const auto first = line.find(' '), second = line.rfind(' ');
  const crypto::PeerId peer = crypto::PeerId::parse(line.substr(0, first));
  const Multiaddr addr = Multiaddr::parse(line.substr(first + 1, second - first - 1));
  const Cid root = Cid::parse(line.substr(second + 1));
  Report report;
  async::run([&]() -> Task<void> {
    auto ex = co_await async::current_executor();
    auto store = std::make_shared<ipld::MemoryBlockStore>();
    auto host = loopback_host(ex);
    bitswap::Bitswap bitswap(*host, store);
    co_await async::task_scope([&](async::TaskGroup& group) -> Task<void> {
      co_await start(group, *host, bitswap);
      std::vector<Multiaddr> addrs{addr};
      co_await host->connect(peer, std::move(addrs));
      auto session = bitswap.new_session();
      const auto began = Clock::now();
      const double cpu_before = cpu_seconds();
      // Arguments are built ahead: GCC 12 may destroy temporaries of a co_await expression twice.
      const bitswap::testing::FetchPlan plan{peer, 60s, 32};
      const bitswap::testing::FileSink sink = [&](BytesView piece) { report.bytes += piece.size(); };
      report.ok = co_await bitswap::testing::fetch_file(*session, root, plan, sink);
      report.seconds = std::chrono::duration<double>(Clock::now() - began).count();
      report.cpu_seconds = cpu_seconds() - cpu_before;
    });
  }());
  report.max_rss_mib = max_rss_mib();
  write_all(out, &report, sizeof report);
  std::_Exit(0);
}

// Child: sends `size` bytes over one loopback TCP connection between two threads and reports.
[[noreturn]] void raw_tcp(std::uint64_t size, int out) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto endpoint = acceptor.local_endpoint();
  Report report;
  const auto began = Clock::now();
  std::thread sender([&] {
    asio::io_context own;
    asio::ip::tcp::socket socket(own);
    socket.connect(endpoint);
    Bytes piece(256 * 1024, 0x5a);
    for (std::uint64_t left = size; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      asio::write(socket, asio::buffer(piece.data(), n));
      left -= n;
    }
  });
  asio::ip::tcp::socket socket = acceptor.accept();
  Bytes buffer(256 * 1024);
  boost::system::error_code ec;
  for (;;) {
    std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec) break;
    report.bytes += n;
  }
  sender.join();
  report.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  report.cpu_seconds = cpu_seconds();
  report.ok = report.bytes == size;
  report.max_rss_mib = max_rss_mib();
  write_all(out, &report, sizeof report);
  std::_Exit(0);
}

Report collect(int fd, pid_t pid) {
  Report report;
  if (!read_all(fd, &report, sizeof report)) report.ok = false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return report;
}

}  // namespace

int main(int argc, char** argv) {
  // As every program that moves blocks does (the children inherit it).
  p2p::ipld::tune_allocator();
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::uint64_t size = mib * 1024 * 1024;

  int raw_out[2];
  if (::pipe(raw_out) != 0) return 2;
  const pid_t raw_pid = ::fork();
  if (raw_pid == 0) raw_tcp(size, raw_out[1]);
  ::close(raw_out[1]);
  const Report raw = collect(raw_out[0], raw_pid);

  int announce[2], stop[2], fetch_out[2], provider_out[2];
  if (::pipe(announce) != 0 || ::pipe(stop) != 0 || ::pipe(fetch_out) != 0 || ::pipe(provider_out) != 0) return 2;
  const pid_t provider_pid = ::fork();
  if (provider_pid == 0) {
    ::close(stop[1]);
    provider(size, announce[1], stop[0], provider_out[1]);
  }
  ::close(provider_out[1]);
  ::close(stop[0]);
  const pid_t fetcher_pid = ::fork();
  if (fetcher_pid == 0) {
    ::close(stop[1]);
    fetcher(announce[0], fetch_out[1]);
  }
  ::close(fetch_out[1]);
  const Report fetched = collect(fetch_out[0], fetcher_pid);
  ::close(stop[1]);
  const Report served = collect(provider_out[0], provider_pid);

  if (!raw.ok || !fetched.ok || fetched.bytes != size) {
    std::printf("FAILED: raw ok=%d, fetch ok=%d (%llu of %llu bytes)\n", raw.ok, fetched.ok,
                static_cast<unsigned long long>(fetched.bytes), static_cast<unsigned long long>(size));
    return 1;
  }
  const double raw_rate = static_cast<double>(size) / kMiB / raw.seconds;
  const double fetch_rate = static_cast<double>(size) / kMiB / fetched.seconds;
  const double ratio = fetch_rate / raw_rate;
  const double overhead = fetched.max_rss_mib - static_cast<double>(size) / kMiB;
  std::printf("file: %llu MiB, 262144-byte raw leaves, fetched in batches of 32\n", static_cast<unsigned long long>(mib));
  std::printf("raw TCP over loopback:       %8.1f MiB/s (%.2f s; %.2f CPU s for both ends)\n", raw_rate, raw.seconds,
              raw.cpu_seconds);
  std::printf("bitswap fetch over loopback: %8.1f MiB/s (%.2f s; CPU s: fetcher %.2f, provider %.2f)\n", fetch_rate,
              fetched.seconds, fetched.cpu_seconds, served.cpu_seconds);
  std::printf("bitswap per CPU second: fetcher %.1f MiB/s, provider %.1f MiB/s\n",
              static_cast<double>(size) / kMiB / fetched.cpu_seconds, static_cast<double>(size) / kMiB / served.cpu_seconds);
  std::printf("ratio bitswap / raw TCP: %.3f\n", ratio);
  std::printf("fetcher peak RSS: %.1f MiB, of which %.1f MiB are the fetched blocks; overhead %.1f MiB (budget %.0f)\n",
              fetched.max_rss_mib, static_cast<double>(size) / kMiB, overhead, kMemoryBudgetMiB);
  const bool met = overhead <= kMemoryBudgetMiB;
  std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
  return met ? 0 : 1;
}
