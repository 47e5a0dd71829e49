#pragma once
// A ByteStream with a read-ahead buffer and the framed reads that protocols need.

#include "p2p/io/byte_stream.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace p2p {

namespace detail {
// An allocator that leaves new elements uninitialised, so growing the read buffer before a read
// does not clear memory the read is about to overwrite.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
}  // namespace detail

/// Wraps a stream and reads from it in chunks. Bytes read ahead stay in the buffer and are
/// handed out first by every later read, so the wrapper can be passed on to the next protocol
/// layer without losing a byte that arrived early.
class BufferedStream final : public ByteStream {
 public:
  explicit BufferedStream(ByteStreamPtr inner, std::size_t chunk_size = 64 * 1024);

  /// Exactly `n` bytes; throws StreamClosed when the stream ends first.
  async::Task<Bytes> read_exact(std::size_t n);
  /// An unsigned varint; none at a clean end of stream before its first byte.
  async::Task<std::optional<std::uint64_t>> read_uvarint_or_eof();
  /// An unsigned varint; throws StreamClosed at end of stream.
  async::Task<std::uint64_t> read_uvarint();
  /// A varint length and that many bytes. Throws DecodeError when the length exceeds `max_size`
  /// (before reading the body) and StreamClosed when the stream ends inside the message.
  async::Task<Bytes> read_length_prefixed(std::size_t max_size);
  /// As read_length_prefixed, but none at a clean end of stream before the length.
  async::Task<std::optional<Bytes>> read_length_prefixed_or_eof(std::size_t max_size);
  /// A big-endian 16-bit length and that many bytes.
  async::Task<Bytes> read_u16_prefixed();

  /// Bytes already read from the inner stream but not yet consumed.
  BytesView buffered() const noexcept { return {buffer_.data() + start_, buffer_.size() - start_}; }
  const ByteStreamPtr& inner() const noexcept { return inner_; }

  async::Task<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  async::Task<void> write(BytesView data) override;
  async::Task<void> write_parts(std::span<const BytesView> parts) override;
  async::Task<void> close_write() override;
  void close() noexcept override;
  void reset() noexcept override;

 private:
  // Reads more from the inner stream into the buffer; false at end of stream.
  async::Task<bool> fill();
  void consume(std::size_t n) noexcept;

  ByteStreamPtr inner_;
  std::size_t chunk_size_;
  std::vector<std::uint8_t, detail::UninitAllocator<std::uint8_t>> buffer_;
  std::size_t start_ = 0;
};

/// Writes a varint length followed by `payload`, in one write (write_parts for a large payload,
/// which is then not copied).
async::Task<void> write_length_prefixed(ByteStream& stream, BytesView payload);
/// A varint length followed by `payload`, as one buffer.
Bytes length_prefixed(BytesView payload);

}  // namespace p2p
