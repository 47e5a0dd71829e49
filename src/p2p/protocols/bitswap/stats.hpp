#pragma once
// Counters of a Bitswap exchange, for diagnostics and tests.

#include <cstdint>

namespace p2p::bitswap {

struct BitswapStats {
  std::uint64_t messages_received = 0;
  /// Messages that could not be parsed, or carried items that could not be understood.
  std::uint64_t malformed_messages = 0;
  /// Blocks that matched a want and were stored.
  std::uint64_t blocks_received = 0;
  std::uint64_t block_bytes_received = 0;
  /// Blocks that nobody here wanted (any more): duplicates, unsolicited blocks, and blocks whose
  /// bytes hash to no wanted CID (a forged block names a CID of its own).
  std::uint64_t unwanted_blocks = 0;
  std::uint64_t blocks_sent = 0;
  std::uint64_t block_bytes_sent = 0;
  std::uint64_t presences_sent = 0;
  /// Wants refused because a peer's want list was full.
  std::uint64_t wants_dropped = 0;
};

}  // namespace p2p::bitswap
