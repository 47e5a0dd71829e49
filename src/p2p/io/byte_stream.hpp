#pragma once
// The one interface every layer of a connection speaks: a reliable, ordered, duplex byte stream.
// A TCP socket, a WebSocket, a Noise session and a Yamux stream are all ByteStreams, so layers
// stack on one another.

#include "p2p/async/asio.hpp"
#include "p2p/multiformats/bytes.hpp"

#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace p2p {

/// The stream ended (or was closed or reset) before the bytes a reader needed arrived.
class StreamClosed : public std::runtime_error {
 public:
  explicit StreamClosed(const std::string& what = "stream closed") : std::runtime_error(what) {}
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  /// Reads at least one byte into `buffer` and returns the count; returns 0 once the remote has
  /// closed its side. Throws on errors and after reset.
  virtual async::Task<std::size_t> read_some(std::span<std::uint8_t> buffer) = 0;

  /// Writes all of `data`, waiting for flow control as needed. Throws after close or reset.
  virtual async::Task<void> write(BytesView data) = 0;

  /// Writes the parts one after the other as one write (a header and the payload it frames,
  /// say). Streams that can take scattered bytes override it; by default the parts are joined.
  virtual async::Task<void> write_parts(std::span<const BytesView> parts);

  /// Ends our side: the remote reads end of stream once it has read everything written.
  virtual async::Task<void> close_write() = 0;

  /// Closes both sides and releases the stream's resources. Never throws; safe to call twice.
  virtual void close() noexcept = 0;

  /// Aborts the stream: both sides see an error, unread and unsent data is dropped.
  virtual void reset() noexcept { close(); }
};

using ByteStreamPtr = std::shared_ptr<ByteStream>;

}  // namespace p2p
