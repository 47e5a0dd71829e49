#include "p2p/muxer/frame_reader.hpp"

#include <algorithm>
#include <cstring>

namespace p2p::yamux {

async::Task<bool> FrameReader::fill(std::size_t need) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kCapacity);
  while (end_ - begin_ < need) {
    // Keep room for a large read: the connection below then hands over whole decrypted
    // messages without staging them in a buffer of its own.
    if (kCapacity - begin_ < need || (kCapacity - end_ < kMinRead && begin_ > 0)) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    std::size_t n = co_await conn_->read_some(std::span<std::uint8_t>(buffer_.get() + end_, kCapacity - end_));
    if (n == 0) co_return false;
    end_ += n;
  }
  co_return true;
}

async::Task<std::optional<FrameHeader>> FrameReader::next_header() {
  if (!co_await fill(kHeaderSize)) {
    if (begin_ == end_) co_return std::nullopt;
    throw StreamClosed("connection ended inside a Yamux header");
  }
  FrameHeader h = decode_header(BytesView(buffer_.get() + begin_, kHeaderSize));
  begin_ += kHeaderSize;
  co_return h;
}

async::Task<Bytes> FrameReader::payload(std::size_t size) {
  if (size <= kCapacity) {
    if (!co_await fill(size)) throw StreamClosed("connection ended inside a Yamux frame");
    Bytes out(buffer_.get() + begin_, buffer_.get() + begin_ + size);
    begin_ += size;
    co_return out;
  }
  // Larger than the buffer: what is buffered, then straight from the connection.
  Bytes out(size);
  std::size_t have = std::min(size, end_ - begin_);
  if (have > 0) std::memcpy(out.data(), buffer_.get() + begin_, have);
  begin_ += have;
  while (have < size) {
    std::size_t n = co_await conn_->read_some(std::span<std::uint8_t>(out.data() + have, size - have));
    if (n == 0) throw StreamClosed("connection ended inside a Yamux frame");
    have += n;
  }
  co_return out;
}

}  // namespace p2p::yamux
