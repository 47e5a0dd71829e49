#pragma once
// Reads Yamux frames off the connection through a buffer of its own, so that headers and small
// payloads cost one copy and large reads go to the connection in big pieces.

#include "p2p/io/buffered_stream.hpp"
#include "p2p/muxer/frame.hpp"

#include <memory>
#include <optional>

namespace p2p::yamux {

class FrameReader {
 public:
  /// Reads from `conn`, starting with whatever it has read ahead.
  explicit FrameReader(std::shared_ptr<BufferedStream> conn) : conn_(std::move(conn)) {}

  /// The next header; none at a clean end of stream between frames. Throws ProtocolError for a
  /// bad header and StreamClosed when the stream ends inside one.
  async::Task<std::optional<FrameHeader>> next_header();
  /// The next `size` bytes (a data frame's payload). Throws StreamClosed when the stream ends first.
  async::Task<Bytes> payload(std::size_t size);

 private:
  static constexpr std::size_t kCapacity = 256 * 1024;
  static constexpr std::size_t kMinRead = 64 * 1024;
  // Buffers at least `need` (<= kCapacity) bytes; false when the stream ends first.
  async::Task<bool> fill(std::size_t need);

  std::shared_ptr<BufferedStream> conn_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace p2p::yamux
