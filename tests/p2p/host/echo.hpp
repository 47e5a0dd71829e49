#pragma once
// A tiny echo protocol for tests: the listener sends back everything it reads and ends its side
// when the dialer ends its own.

#include "p2p/async/task_group.hpp"
#include "p2p/host/host.hpp"
#include "seeded_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace p2p::testing {

inline const std::string kEchoProtocol = "/tovrik/test/echo/1.0.0";

/// The listener's side: copies the stream back to itself until end of stream.
inline async::Task<void> serve_echo(StreamPtr stream) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    std::size_t n = co_await stream->read_some(buffer);
    if (n == 0) break;
    co_await stream->write(BytesView(buffer.data(), n));
  }
  co_await stream->close_write();
}

/// `n` bytes that differ per `seed` (not zero), so that crossed streams would show.
inline Bytes pattern(std::uint32_t seed, std::size_t n) { return tovrik::testing::SeededBytes::make(seed, n); }

/// The dialer's side: writes `payload` (in pieces, then ends its side) while reading the echo
/// until end of stream; returns what came back.
inline async::Task<Bytes> echo_through(StreamPtr stream, const Bytes& payload) {
  Bytes received;
  received.reserve(payload.size());
  co_await async::task_scope([&](async::TaskGroup& group) -> async::Task<void> {
    group.spawn([](StreamPtr s, const Bytes& p) -> async::Task<void> {
      constexpr std::size_t kPiece = 48 * 1024;
      for (std::size_t off = 0; off < p.size(); off += kPiece)
        co_await s->write(BytesView(p.data() + off, std::min(kPiece, p.size() - off)));
      co_await s->close_write();
    }(stream, payload));
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
      std::size_t n = co_await stream->read_some(buffer);
      if (n == 0) break;
      received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The echo ends only after our side has ended, so the writer is done by now.
  });
  co_return received;
}

/// Echoes `size` bytes through `streams` streams at once from `from` to `to`, stream i with the
/// pattern of seed `first_seed + i`; returns how many came back identical.
inline async::Task<int> echo_concurrently(Host& from, crypto::PeerId to, int streams, std::size_t size,
                                          std::uint32_t first_seed) {
  int identical = 0;
  async::TaskGroup group(from.executor());
  for (int i = 0; i < streams; ++i) {
    group.spawn([](Host& host, crypto::PeerId peer, std::uint32_t seed, std::size_t n, int& ok) -> async::Task<void> {
      auto payload = pattern(seed, n);
      std::vector<std::string> protocols{kEchoProtocol};
      auto stream = co_await host.new_stream(peer, std::move(protocols));
      auto echoed = co_await echo_through(stream, payload);
      stream->close();
      EXPECT_EQ(echoed.size(), payload.size()) << "stream " << seed;
      if (echoed == payload) ++ok;
    }(from, to, first_seed + static_cast<std::uint32_t>(i), size, identical));
  }
  co_await group.join();
  co_return identical;
}

}  // namespace p2p::testing
