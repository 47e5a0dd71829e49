// Host benchmarks over loopback, each against its baseline measured in the same run:
//   1. one stream's throughput through TCP + Noise + Yamux, against a raw TCP connection;
//   2. the time to open 100 connections (each a TCP connect plus the whole upgrade);
//   3. the peak resident memory of the process.
// The sending side and the receiving side run on event loops of their own, in two threads.
// Loopback TCP on a shared machine swings widely from one run to the next, so the two throughputs
// are measured in alternating rounds and compared by their medians.
//
//   bench_host [MiB to send per round, default 256] [rounds, default 5]

#include "p2p/async/run.hpp"
#include "p2p/async/task_group.hpp"
#include "p2p/host/host.hpp"
#include "p2p/host/start_host.hpp"
#include "p2p/log/log.hpp"
#include "p2p/transport/tcp_transport.hpp"

#include "../median.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace p2p {
namespace {

using async::Task;
using Clock = std::chrono::steady_clock;

const std::string kSink = "/tovrik/bench/sink/1.0.0";
constexpr std::size_t kChunk = 64 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reads everything, then answers one byte once the sender has ended its side.
Task<void> sink(ByteStream& s) {
  std::vector<std::uint8_t> buffer(256 * 1024);
  while (co_await s.read_some(buffer) > 0) {
  }
  std::uint8_t done = 1;
  co_await s.write(BytesView(&done, 1));
  co_await s.close_write();
}

// Sends `total` bytes, ends its side and waits for the receiver's byte.
Task<void> pump(ByteStream& s, std::size_t total) {
  std::vector<std::uint8_t> chunk(kChunk, 0x5a);
  for (std::size_t sent = 0; sent < total; sent += kChunk) co_await s.write(chunk);
  co_await s.close_write();
  std::uint8_t done = 0;
  co_await s.read_some(std::span(&done, 1));
}

// Something that serves on an event loop in a thread of its own until stopped.
class ServerThread {
 public:
  /// Runs `serve(ready)` on the thread's loop; returns once it has called ready().
  template <class Serve>
  explicit ServerThread(Serve serve) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, serve, &ready]() mutable {
      async::TaskGroup group(io_.get_executor());
      group_ = &group;
      group.spawn(serve([&ready] { ready.set_value(); }));
      io_.run();
    });
    started.wait();
  }
  ~ServerThread() {
    boost::asio::post(io_, [this] { group_->cancel(); });
    thread_.join();
  }
  async::Executor executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  async::TaskGroup* group_ = nullptr;
  std::thread thread_;
};

HostConfig loopback_host() {
  HostConfig c;
  c.listen_addrs = {Multiaddr::parse("/ip4/127.0.0.1/tcp/0")};
  c.limits.max_connections = 1024;
  c.limits.max_inbound_pending = 256;  // 100 clients dial at once
  c.connection_manager.low_water = 900;
  c.connection_manager.high_water = 1000;
  return c;
}

// Raw TCP: the baseline.
double raw_tcp_mib_per_s(std::size_t total) {
  Multiaddr where;
  ServerThread server([&where](std::function<void()> ready) -> Task<void> {
    TcpTransport tcp;
    auto listener = co_await tcp.listen(Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    where = listener->local_addr();
    ready();
    for (;;) {
      auto raw = co_await listener->accept();
      co_await sink(*raw.stream);
      raw.stream->close();
    }
  });
  return async::run([](Multiaddr to, std::size_t n) -> Task<double> {
    TcpTransport tcp;
    auto raw = co_await tcp.dial(to);
    auto start = Clock::now();
    co_await pump(*raw.stream, n);
    double s = seconds_since(start);
    raw.stream->close();
    co_return double(n) / (1 << 20) / s;
  }(where, total));
}

// Runs `body` with a client host running on this thread's loop.
template <class T, class Body>
T with_client(Body body) {
  return async::run([](Body b) -> Task<T> {
    auto ex = co_await async::current_executor();
    auto client = make_host(ex, HostConfig{});
    async::TaskGroup group(ex);
    co_await start_host(group, *client);
    std::exception_ptr failure;
    std::optional<T> result;
    try {
      result.emplace(co_await b(*client));
    } catch (...) {
      failure = std::current_exception();
    }
    group.cancel();
    co_await group.join();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }(std::move(body)));
}

// A loopback host serving in a thread of its own, `setup` run on it first; `id` and `addrs`
// are its own once the server thread is made.
ServerThread host_server(crypto::PeerId& id, std::vector<Multiaddr>& addrs, std::function<void(Host&)> setup = {}) {
  return ServerThread([&id, &addrs, setup](std::function<void()> ready) -> Task<void> {
    auto host = make_host(co_await async::current_executor(), loopback_host());
    if (setup) setup(*host);
    Host* h = host.get();
    std::function<void()> on_ready = [&id, &addrs, &ready, h] {
      id = h->id();
      addrs = h->addrs();
      ready();
    };
    co_await host->run(std::move(on_ready));
  });
}

double host_stream_mib_per_s(std::size_t total) {
  crypto::PeerId server_id;
  std::vector<Multiaddr> server_addrs;
  ServerThread server = host_server(server_id, server_addrs, [](Host& host) {
    host.set_stream_handler(kSink, [](StreamPtr s) -> Task<void> { co_await sink(*s); });
  });
  return with_client<double>([&](Host& client) -> Task<double> {
    co_await client.connect(server_id, server_addrs);
    std::vector<std::string> protocols{kSink};
    auto stream = co_await client.new_stream(server_id, std::move(protocols));
    auto start = Clock::now();
    co_await pump(*stream, total);
    double s = seconds_since(start);
    stream->close();
    co_return double(total) / (1 << 20) / s;
  });
}

struct ConnectTimes {
  double sequential_ms_each;
  double concurrent_ms_total;
};

// 100 client hosts connect to one server: one after the other, then 100 more all at once.
ConnectTimes open_connections(int count) {
  crypto::PeerId server_id;
  std::vector<Multiaddr> server_addrs;
  ServerThread server = host_server(server_id, server_addrs);
  return async::run([](crypto::PeerId id, std::vector<Multiaddr> addrs, int n) -> Task<ConnectTimes> {
    auto ex = co_await async::current_executor();
    std::vector<std::unique_ptr<Host>> clients;
    async::TaskGroup hosts(ex);
    for (int i = 0; i < 2 * n; ++i) {
      clients.push_back(make_host(ex, HostConfig{}));
      co_await start_host(hosts, *clients.back());
    }
    ConnectTimes t{};
    std::exception_ptr failure;
    try {
      auto start = Clock::now();
      for (int i = 0; i < n; ++i) co_await clients[i]->connect(id, addrs);
      t.sequential_ms_each = seconds_since(start) * 1000 / n;
      start = Clock::now();
      async::TaskGroup dials(ex);
      for (int i = n; i < 2 * n; ++i)
        dials.spawn([](Host& c, crypto::PeerId to, std::vector<Multiaddr> a) -> Task<void> {
          co_await c.connect(to, std::move(a));
        }(*clients[i], id, addrs));
      co_await dials.join();
      t.concurrent_ms_total = seconds_since(start) * 1000;
    } catch (...) {
      failure = std::current_exception();
    }
    hosts.cancel();
    co_await hosts.join();
    if (failure) std::rethrow_exception(failure);
    co_return t;
  }(server_id, server_addrs, count));
}

}  // namespace
}  // namespace p2p

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  p2p::log::set_level(p2p::log::Level::error);  // the figures only
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::size_t total = mib << 20;
  std::vector<double> raw, host;
  for (int i = 0; i < rounds; ++i) {
    raw.push_back(p2p::raw_tcp_mib_per_s(total));
    host.push_back(p2p::host_stream_mib_per_s(total));
  }
  using p2p::bench::median;
  auto range = [](const std::vector<double>& v) {
    auto [low, high] = std::minmax_element(v.begin(), v.end());
    return std::pair(*low, *high);
  };
  auto [raw_low, raw_high] = range(raw);
  auto [host_low, host_high] = range(host);
  std::printf("one stream, %zu MiB, median of %d rounds: raw TCP %.0f MiB/s (%.0f-%.0f), TCP+Noise+Yamux %.0f MiB/s "
              "(%.0f-%.0f), ratio %.2f (target >= 0.40)\n",
              mib, rounds, median(raw), raw_low, raw_high, median(host), host_low, host_high,
              median(host) / median(raw));
  auto times = p2p::open_connections(100);
  std::printf("100 connections: %.2f ms each one after the other, %.0f ms for 100 at once\n",
              times.sequential_ms_each, times.concurrent_ms_total);
  std::printf("peak resident memory: %.1f MiB\n", p2p::peak_rss_kib() / 1024.0);
  return 0;
}
