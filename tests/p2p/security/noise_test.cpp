#include "p2p/async/run.hpp"
#include "p2p/async/task_group.hpp"
#include "p2p/io/buffered_stream.hpp"
#include "p2p/io/memory_pipe.hpp"
#include "p2p/security/noise.hpp"
#include "p2p/security/secure_stream.hpp"

#include "../multistream/await_throws.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace p2p;
using namespace p2p::noise;
using p2p::async::Task;
using p2p::testing::await_throws;

namespace {

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
  return out;
}

Task<Bytes> read_all(ByteStream& s, std::size_t expected) {
  Bytes out;
  std::vector<std::uint8_t> buf(10000);
  while (out.size() < expected) {
    auto n = co_await s.read_some(buf);
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  co_return out;
}

// Copies bytes from `from` to `to`, passing each chunk through `mutate` first, until `from` ends.
Task<void> relay(ByteStreamPtr from, ByteStreamPtr to, std::function<void(Bytes&)> mutate) {
  std::vector<std::uint8_t> buf(70000);
  for (;;) {
    auto n = co_await from->read_some(buf);
    if (n == 0) break;
    Bytes chunk(buf.begin(), buf.begin() + n);
    if (mutate) mutate(chunk);
    co_await to->write(chunk);
  }
  co_await to->close_write();
}

// The lengths of the transport messages in recorded channel bytes.
std::vector<std::size_t> message_lengths(const Bytes& wire) {
  std::vector<std::size_t> lengths;
  for (std::size_t at = 0; at + 2 <= wire.size();) {
    std::size_t len = (std::size_t(wire[at]) << 8) | wire[at + 1];
    lengths.push_back(len);
    at += 2 + len;
  }
  return lengths;
}

struct Handshaken {
  Secured dialer;
  Secured listener;
};

// Both handshakes over a pipe; the dialer's bytes to the listener go through `mutate` when given.
Task<Handshaken> handshake(async::TaskGroup& g, const crypto::KeyPair& dialer_id, const crypto::KeyPair& listener_id,
                           std::size_t max_read, std::function<void(Bytes&)> mutate = {}) {
  auto ex = co_await async::current_executor();
  auto [d, relay_in] = make_memory_pipe(ex, 16, max_read);
  auto [relay_out, l] = make_memory_pipe(ex, 16, max_read);
  g.spawn(relay(relay_in, relay_out, mutate));
  g.spawn(relay(relay_out, relay_in, {}));
  std::optional<Secured> dialer, listener;
  async::TaskGroup both(ex);
  both.spawn([](ByteStreamPtr s, crypto::KeyPair id, std::optional<Secured>& result) -> Task<void> {
    result.emplace(co_await secure_inbound(s, id));
  }(l, listener_id, listener));
  both.spawn([](ByteStreamPtr s, crypto::KeyPair id, crypto::PeerId expected,
                std::optional<Secured>& result) -> Task<void> {
    result.emplace(co_await secure_outbound(s, id, expected));
  }(d, dialer_id, crypto::PeerId::from_public_key(listener_id.public_key()), dialer));
  co_await both.join();
  co_return Handshaken{std::move(*dialer), std::move(*listener)};
}

}  // namespace

TEST(Noise, HandshakeProvesBothIdentitiesAndEchoesAMebibyteEachWay) {
  for (std::size_t max_read : {std::size_t{1}, std::size_t{65536}}) {
    async::run([max_read]() -> Task<void> {
      auto dialer_id = crypto::KeyPair::generate_ed25519();
      auto listener_id = crypto::KeyPair::generate_ed25519();
      co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
        auto [d, l] = co_await handshake(g, dialer_id, listener_id, max_read);
        EXPECT_EQ(d.remote_peer, crypto::PeerId::from_public_key(listener_id.public_key()));
        EXPECT_EQ(l.remote_peer, crypto::PeerId::from_public_key(dialer_id.public_key()));
        EXPECT_EQ(l.remote_key, dialer_id.public_key());
        if (max_read == 1) co_return;  // the handshake byte by byte is the point; spare the echo

        // Listener echoes everything back; the dialer writes 1 MiB in uneven pieces.
        g.spawn([](ByteStreamPtr s) -> Task<void> {
          std::vector<std::uint8_t> buf(50000);
          for (;;) {
            auto n = co_await s->read_some(buf);
            if (n == 0) break;
            co_await s->write(BytesView(buf.data(), n));
          }
          co_await s->close_write();
        }(l.stream));
        Bytes data = pattern(1 << 20, 3);
        g.spawn([](ByteStreamPtr s, const Bytes& data) -> Task<void> {
          for (std::size_t at = 0; at < data.size();) {
            std::size_t n = std::min<std::size_t>(data.size() - at, at % 3 == 0 ? 100000 : 777);
            co_await s->write(BytesView(data).subspan(at, n));
            at += n;
          }
          co_await s->close_write();
        }(d.stream, data));
        Bytes echoed = co_await read_all(*d.stream, data.size() + 1);
        EXPECT_TRUE(echoed == data) << "echo of " << echoed.size() << " bytes differs";
      });
    }());
  }
}

TEST(Noise, EveryIdentityKeyTypeAuthenticates) {
  async::run([]() -> Task<void> {
    auto ed = crypto::KeyPair::generate_ed25519();
    for (auto other : {crypto::KeyPair::generate_rsa(2048), crypto::KeyPair::generate_secp256k1(),
                       crypto::KeyPair::generate_ecdsa_p256()}) {
      co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
        auto [d, l] = co_await handshake(g, other, ed, 65536);
        EXPECT_EQ(l.remote_key, other.public_key());
        auto [d2, l2] = co_await handshake(g, ed, other, 65536);
        EXPECT_EQ(d2.remote_key, other.public_key());
        co_await d2.stream->write(as_bytes("hi"));
        Bytes got = co_await read_all(*l2.stream, 2);
        EXPECT_EQ(to_string(got), "hi");
      });
    }
  }());
}

TEST(Noise, DialingTheWrongPeerIsRejected) {
  async::run([]() -> Task<void> {
    auto pipe = make_memory_pipe(co_await async::current_executor());
    ByteStreamPtr d = pipe.first, l = pipe.second;
    auto listener_id = crypto::KeyPair::generate_ed25519();
    auto someone_else = crypto::PeerId::from_public_key(crypto::KeyPair::generate_ed25519().public_key());
    co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
      g.spawn([](ByteStreamPtr s, crypto::KeyPair id) -> Task<void> {
        try {
          co_await secure_inbound(s, id);
        } catch (...) {
        }
      }(l, listener_id));
      auto failure = co_await await_throws<PeerIdMismatch>(
          secure_outbound(d, crypto::KeyPair::generate_ed25519(), someone_else));
      EXPECT_EQ(failure, "");
      d->close();
    });
  }());
}

TEST(Noise, TamperedTransportFrameClosesTheChannel) {
  async::run([]() -> Task<void> {
    bool armed = false;
    auto flip_after_handshake = [&armed](Bytes& chunk) {
      if (armed && !chunk.empty()) chunk[chunk.size() / 2] ^= 0x80;
    };
    co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
      auto [d, l] = co_await handshake(g, crypto::KeyPair::generate_ed25519(), crypto::KeyPair::generate_ed25519(),
                                       65536, flip_after_handshake);
      armed = true;
      co_await d.stream->write(pattern(1000, 1));
      std::array<std::uint8_t, 100> buf{};
      auto failure = co_await await_throws<NoiseError>(l.stream->read_some(buf));
      EXPECT_EQ(failure, "");
      auto again = co_await await_throws<NoiseError>(l.stream->read_some(buf));
      EXPECT_EQ(again, "") << "the failure sticks";
      d.stream->close();
    });
  }());
}

TEST(Noise, LargeWritesGoOutAsMaximalMessages) {
  async::run([]() -> Task<void> {
    bool recording = false;
    Bytes wire;
    auto record = [&](Bytes& chunk) {
      if (recording) wire.insert(wire.end(), chunk.begin(), chunk.end());
    };
    co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
      auto [d, l] = co_await handshake(g, crypto::KeyPair::generate_ed25519(), crypto::KeyPair::generate_ed25519(),
                                       65536, record);
      recording = true;
      Bytes data = pattern(3 * kMaxPlaintextSize + 10, 5);
      co_await d.stream->write(data);
      Bytes got = co_await read_all(*l.stream, data.size());
      EXPECT_TRUE(got == data);
    });
    EXPECT_EQ(message_lengths(wire), (std::vector<std::size_t>{65535, 65535, 65535, 10 + kTagSize}));
  }());
}

TEST(Noise, PartsGoOutAsOneWriteAndLargeReadsGetWholeMessages) {
  // Parts of every size, empty ones too, fill maximal messages across their boundaries, and a
  // reader whose buffer holds a whole message gets the message's plaintext in one read.
  async::run([]() -> Task<void> {
    bool recording = false;
    Bytes wire;
    auto record = [&](Bytes& chunk) {
      if (recording) wire.insert(wire.end(), chunk.begin(), chunk.end());
    };
    Bytes data = pattern(3 * kMaxPlaintextSize + 10, 7);
    std::vector<std::size_t> reads;
    Bytes got;
    co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
      auto [d, l] = co_await handshake(g, crypto::KeyPair::generate_ed25519(), crypto::KeyPair::generate_ed25519(),
                                       65536, record);
      recording = true;
      const BytesView all(data);
      const BytesView parts[] = {all.first(3), all.subspan(3, 0), all.subspan(3, 100000),
                                 all.subspan(100003, kMaxPlaintextSize), all.subspan(100003 + kMaxPlaintextSize)};
      co_await d.stream->write_parts(parts);
      std::vector<std::uint8_t> buf(kMaxPlaintextSize);
      while (got.size() < data.size()) {
        auto n = co_await l.stream->read_some(buf);
        if (n == 0) break;
        reads.push_back(n);
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      }
    });
    EXPECT_TRUE(got == data);
    EXPECT_EQ(reads, (std::vector<std::size_t>{kMaxPlaintextSize, kMaxPlaintextSize, kMaxPlaintextSize, 10}));
    EXPECT_EQ(message_lengths(wire), (std::vector<std::size_t>{65535, 65535, 65535, 10 + kTagSize}));
  }());
}

TEST(Noise, MalformedTransportFramesAreDecodeErrors) {
  // After a real handshake, raw bytes injected underneath the listener's channel.
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"shorter than a tag", hex_decode("0005" "0102030405")},
      {"cut off inside the frame", hex_decode("0100" "01020304")},
      {"cut off inside the length", hex_decode("01")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    async::run([&]() -> Task<void> {
      bool inject = false;
      auto replace = [&](Bytes& chunk) {
        if (inject) chunk = c.bytes;
      };
      co_await async::task_scope([&](async::TaskGroup& g) -> Task<void> {
        auto [d, l] = co_await handshake(g, crypto::KeyPair::generate_ed25519(), crypto::KeyPair::generate_ed25519(),
                                         65536, replace);
        inject = true;
        co_await d.stream->write(as_bytes("x"));
        co_await d.stream->close_write();
        std::array<std::uint8_t, 100> buf{};
        auto failure = co_await await_throws<DecodeError>(l.stream->read_some(buf));
        EXPECT_EQ(failure, "");
      });
    }());
  }
}

TEST(Noise, TruncatedOrMalformedHandshakeMessagesAreRejected) {
  struct Case {
    const char* name;
    bool to_listener;  // else the bytes answer a dialer
    Bytes bytes;
    int error;  // 0 DecodeError, 1 StreamClosed
  };
  const std::vector<Case> cases = {
      {"first message shorter than a key", true, concat(hex_decode("000a"), Bytes(10, 1)), 0},
      {"first message cut off", true, concat(hex_decode("0020"), Bytes(10, 1)), 1},
      {"second message too short", false, concat(hex_decode("0040"), Bytes(64, 1)), 0},
      {"nothing at all", false, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    async::run([&]() -> Task<void> {
      auto [ours, theirs] = make_memory_pipe(co_await async::current_executor());
      co_await theirs->write(c.bytes);
      co_await theirs->close_write();
      auto id = crypto::KeyPair::generate_ed25519();
      std::string failure;
      try {
        if (c.to_listener) {
          co_await secure_inbound(ours, id);
        } else {
          co_await secure_outbound(ours, id, std::nullopt);
        }
        failure = "accepted";
      } catch (const DecodeError&) {
        if (c.error != 0) failure = "DecodeError";
      } catch (const StreamClosed&) {
        if (c.error != 1) failure = "StreamClosed";
      }
      EXPECT_EQ(failure, "");
    }());
  }
}

TEST(Noise, SilentPeerRunsIntoTheDeadline) {
  async::run([]() -> Task<void> {
    auto [ours, theirs] = make_memory_pipe(co_await async::current_executor());
    auto failure = co_await await_throws<async::TimeoutError>(
        secure_inbound(ours, crypto::KeyPair::generate_ed25519(), std::chrono::milliseconds(20)));
    EXPECT_EQ(failure, "");
  }());
}
