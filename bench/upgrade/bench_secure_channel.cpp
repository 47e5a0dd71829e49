// Throughput of one stream through multistream-select, Noise and Yamux over loopback TCP, against
// raw TCP over the same loopback in the same run. The two ends run on two threads, each with its
// own event loop, in both measurements.
//
//   bench_secure_channel [MiB per run, default 256] [runs, default 5]

#include "p2p/async/run.hpp"
#include "p2p/async/task_group.hpp"
#include "p2p/multistream/multistream.hpp"
#include "p2p/muxer/yamux.hpp"
#include "p2p/security/noise.hpp"

#include "tcp_stream.hpp"
#include "../median.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <ctime>
#include <algorithm>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

using namespace p2p;
using boost::asio::ip::tcp;
using async::Task;

namespace {

constexpr std::size_t kWriteSize = 64 * 1024;

// What one side does with its end of the connection: the sender's part is timed.
struct Upgrade {
  bool secure;
  crypto::KeyPair identity = crypto::KeyPair::generate_ed25519();
};

// Upgrades `raw` (when secure) and hands the resulting stream to `use`, keeping the session
// running until `use` returns.
template <class F>
Task<void> with_stream(ByteStreamPtr raw, bool dialer, const Upgrade& up, F use) {
  if (!up.secure) {
    co_await use(raw);
    co_return;
  }
  auto plain = std::make_shared<BufferedStream>(raw);
  std::vector<std::string> security{std::string(noise::kProtocolId)};
  if (dialer) {
    co_await multistream::select_outbound(*plain, security);
  } else {
    co_await multistream::select_inbound(*plain, security);
  }
  ByteStreamPtr secured;
  if (dialer) {
    auto done = co_await noise::secure_outbound(plain, up.identity, std::nullopt);
    secured = done.stream;
  } else {
    auto done = co_await noise::secure_inbound(plain, up.identity);
    secured = done.stream;
  }
  auto muxed = std::make_shared<BufferedStream>(secured);
  std::vector<std::string> muxers{std::string(yamux::kProtocolId)};
  if (dialer) {
    co_await multistream::select_outbound(*muxed, muxers);
  } else {
    co_await multistream::select_inbound(*muxed, muxers);
  }
  auto session = std::make_shared<yamux::Session>(muxed, dialer);
  co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
    g.spawn(session->run());
    ByteStreamPtr stream;
    if (dialer) {
      stream = co_await session->open_stream();
    } else {
      stream = co_await session->accept_stream();
    }
    co_await use(stream);
  });
}

// Receives everything until the sender half-closes, then answers with one byte (after which the
// sender hangs up).
Task<void> sink(ByteStreamPtr s) {
  std::vector<std::uint8_t> buf(256 * 1024);
  while (co_await s->read_some(buf) > 0) {
  }
  std::uint8_t done = 1;
  co_await s->write(BytesView(&done, 1));
}

double cpu_seconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Result {
  double mb_per_s = 0;      // wall clock
  double cpu_ns_per_byte = 0;  // both ends together
  double sender_ns_per_byte = 0;  // the sending thread alone
};

Result measure(bool secure, std::size_t total) {
  boost::asio::io_context server_io;
  tcp::acceptor acceptor(server_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  auto port = acceptor.local_endpoint().port();
  Upgrade server_up{secure}, client_up{secure};

  std::exception_ptr server_error;
  boost::asio::co_spawn(
      server_io,
      [](tcp::acceptor& acceptor, const Upgrade& up) -> Task<void> {
        auto socket = co_await acceptor.async_accept(async::use_task);
        co_await with_stream(std::make_shared<bench::TcpStream>(std::move(socket)), false, up, sink);
      }(acceptor, server_up),
      [&](std::exception_ptr e) { server_error = e; });
  std::thread server([&] { server_io.run(); });

  double cpu_start = 0, sender_cpu = 0;
  double seconds = async::run([&]() -> Task<double> {
    tcp::socket socket(co_await async::current_executor());
    co_await socket.async_connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), async::use_task);
    double elapsed = 0;
    co_await with_stream(std::make_shared<bench::TcpStream>(std::move(socket)), true, client_up,
                         [&](ByteStreamPtr s) -> Task<void> {
                           Bytes chunk(kWriteSize, 0xA5);
                           auto start = async::Clock::now();
                           cpu_start = cpu_seconds();
                           const double thread_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
                           for (std::size_t sent = 0; sent < total; sent += chunk.size()) co_await s->write(chunk);
                           co_await s->close_write();
                           std::array<std::uint8_t, 1> ack{};
                           co_await s->read_some(ack);
                           elapsed = std::chrono::duration<double>(async::Clock::now() - start).count();
                           sender_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_start;
                         });
    co_return elapsed;
  }());
  double cpu = cpu_seconds() - cpu_start;
  server.join();
  if (server_error) std::rethrow_exception(server_error);
  return {static_cast<double>(total) / seconds / 1e6, cpu * 1e9 / static_cast<double>(total),
          sender_cpu * 1e9 / static_cast<double>(total)};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::size_t total = mib * 1024 * 1024;
  // Loopback TCP swings widely between runs on a shared machine: alternate, and take medians.
  std::vector<double> raw_mb, raw_cpu, raw_sender, secure_mb, secure_cpu, secure_sender;
  for (int i = 0; i < runs; ++i) {
    Result raw = measure(false, total);
    Result secure = measure(true, total);
    raw_mb.push_back(raw.mb_per_s);
    raw_cpu.push_back(raw.cpu_ns_per_byte);
    raw_sender.push_back(raw.sender_ns_per_byte);
    secure_mb.push_back(secure.mb_per_s);
    secure_cpu.push_back(secure.cpu_ns_per_byte);
    secure_sender.push_back(secure.sender_ns_per_byte);
  }
  std::printf("one stream, %zu MiB, median of %d runs over loopback TCP\n", mib, runs);
  std::printf("%-16s %10s %18s %22s\n", "", "MB/s", "CPU ns per byte", "of which the sender");
  std::printf("%-16s %10.1f %18.2f %22.2f\n", "raw TCP", bench::median(raw_mb), bench::median(raw_cpu),
              bench::median(raw_sender));
  std::printf("%-16s %10.1f %18.2f %22.2f\n", "Noise + Yamux", bench::median(secure_mb), bench::median(secure_cpu),
              bench::median(secure_sender));
  std::printf("ratio (target >= 0.4): %.2f   (by CPU cost: %.2f)\n", bench::median(secure_mb) / bench::median(raw_mb),
              bench::median(raw_cpu) / bench::median(secure_cpu));
  return 0;
}
