#pragma once
// The pseudo-random byte stream shared with seeded_bytes.mjs, so a C++ test and a JavaScript
// reference tool can work on the same content without a file between them: a 32-bit xorshift
// generator (shifts 13, 17, 5) from a non-zero seed, each step giving four bytes, least
// significant first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <vector>

namespace tovrik::testing {

class SeededBytes {
 public:
  explicit SeededBytes(std::uint32_t seed) : state_(seed) {
    if (seed == 0) throw std::invalid_argument("seed must not be zero");
  }

  /// Fills `out` with the next out.size() bytes of the stream. Pieces may have any size; the
  /// stream is the same however it is cut.
  void fill(std::span<std::uint8_t> out) {
    for (auto& byte : out) {
      if (spare_ == 0) {
        word_ = next();
        spare_ = 4;
      }
      byte = static_cast<std::uint8_t>(word_);
      word_ >>= 8;
      --spare_;
    }
  }

  /// The first `n` bytes of the stream for `seed`.
  static std::vector<std::uint8_t> make(std::uint32_t seed, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    SeededBytes(seed).fill(out);
    return out;
  }

 private:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

  std::uint32_t state_;
  std::uint32_t word_ = 0;
  int spare_ = 0;
};

/// `size` bytes of the same xorshift generator started from `seed | 1`, one byte per step (the
/// low byte of each state): test content of its own, not the stream above.
inline std::vector<std::uint8_t> xorshift_low_bytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = seed | 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

/// Writes the first `size` bytes of the stream for `seed` to `file`, a mebibyte at a time;
/// false if the file could not be written.
inline bool write_seeded_file(const std::filesystem::path& file, std::uint64_t size, std::uint32_t seed) {
  SeededBytes source(seed);
  std::vector<std::uint8_t> piece(1 << 20);
  std::ofstream out(file, std::ios::binary);
  for (std::uint64_t left = size; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    source.fill(std::span(piece).first(n));
    out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out.flush());
}

}  // namespace tovrik::testing
