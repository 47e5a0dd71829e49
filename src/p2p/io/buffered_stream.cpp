#include "p2p/io/buffered_stream.hpp"

#include "p2p/multiformats/varint.hpp"

#include <algorithm>
#include <cstring>

namespace p2p {

BufferedStream::BufferedStream(ByteStreamPtr inner, std::size_t chunk_size)
    : inner_(std::move(inner)), chunk_size_(chunk_size) {}

void BufferedStream::consume(std::size_t n) noexcept {
  start_ += n;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

async::Task<bool> BufferedStream::fill() {
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  std::size_t old = buffer_.size();
  buffer_.resize(old + chunk_size_);
  std::size_t n = 0;
  try {
    n = co_await inner_->read_some(std::span<std::uint8_t>(buffer_.data() + old, chunk_size_));
  } catch (...) {
    buffer_.resize(old);
    throw;
  }
  buffer_.resize(old + n);
  co_return n > 0;
}

async::Task<std::size_t> BufferedStream::read_some(std::span<std::uint8_t> out) {
  if (out.empty()) co_return 0;
  if (buffered().empty()) {
    // Large reads go straight through; nothing needs to be kept.
    if (out.size() >= chunk_size_) co_return co_await inner_->read_some(out);
    if (!co_await fill()) co_return 0;
  }
  auto avail = buffered();
  std::size_t n = std::min(avail.size(), out.size());
  std::memcpy(out.data(), avail.data(), n);
  consume(n);
  co_return n;
}

async::Task<Bytes> BufferedStream::read_exact(std::size_t n) {
  Bytes out;
  out.reserve(std::min<std::size_t>(n, 1 << 20));
  while (out.size() < n) {
    if (buffered().empty() && !co_await fill()) throw StreamClosed("stream ended after " + std::to_string(out.size()) + " of " + std::to_string(n) + " bytes");
    auto avail = buffered();
    std::size_t take = std::min(avail.size(), n - out.size());
    out.insert(out.end(), avail.begin(), avail.begin() + static_cast<std::ptrdiff_t>(take));
    consume(take);
  }
  co_return out;
}

async::Task<std::optional<std::uint64_t>> BufferedStream::read_uvarint_or_eof() {
  for (;;) {
    auto parsed = varint::try_decode(buffered());
    if (parsed) {
      consume(parsed->second);
      co_return parsed->first;
    }
    bool had_bytes = !buffered().empty();
    if (!co_await fill()) {
      if (had_bytes) throw StreamClosed("stream ended inside a varint");
      co_return std::nullopt;
    }
  }
}

async::Task<std::uint64_t> BufferedStream::read_uvarint() {
  auto v = co_await read_uvarint_or_eof();
  if (!v) throw StreamClosed("stream ended before a varint");
  co_return *v;
}

async::Task<std::optional<Bytes>> BufferedStream::read_length_prefixed_or_eof(std::size_t max_size) {
  auto len = co_await read_uvarint_or_eof();
  if (!len) co_return std::nullopt;
  if (*len > max_size)
    throw DecodeError("message of " + std::to_string(*len) + " bytes exceeds the limit of " + std::to_string(max_size));
  co_return co_await read_exact(static_cast<std::size_t>(*len));
}

async::Task<Bytes> BufferedStream::read_length_prefixed(std::size_t max_size) {
  auto msg = co_await read_length_prefixed_or_eof(max_size);
  if (!msg) throw StreamClosed("stream ended before a message");
  co_return std::move(*msg);
}

async::Task<Bytes> BufferedStream::read_u16_prefixed() {
  auto header = co_await read_exact(2);
  std::size_t len = (std::size_t(header[0]) << 8) | header[1];
  co_return co_await read_exact(len);
}

async::Task<void> ByteStream::write_parts(std::span<const BytesView> parts) {
  if (parts.size() == 1) {
    co_await write(parts.front());
    co_return;
  }
  std::size_t total = 0;
  for (BytesView part : parts) total += part.size();
  Bytes joined;
  joined.reserve(total);
  for (BytesView part : parts) joined.insert(joined.end(), part.begin(), part.end());
  co_await write(joined);
}

async::Task<void> BufferedStream::write(BytesView data) { return inner_->write(data); }
async::Task<void> BufferedStream::write_parts(std::span<const BytesView> parts) { return inner_->write_parts(parts); }
async::Task<void> BufferedStream::close_write() { return inner_->close_write(); }
void BufferedStream::close() noexcept { inner_->close(); }
void BufferedStream::reset() noexcept { inner_->reset(); }

Bytes length_prefixed(BytesView payload) {
  Bytes out;
  out.reserve(payload.size() + varint::kMaxLength);
  varint::append(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

async::Task<void> write_length_prefixed(ByteStream& stream, BytesView payload) {
  // Small messages are joined to their prefix (one frame below); large ones are not copied.
  if (payload.size() < 16 * 1024) {
    Bytes framed = length_prefixed(payload);
    co_await stream.write(framed);
    co_return;
  }
  Bytes prefix;
  varint::append(prefix, payload.size());
  const BytesView parts[2] = {prefix, payload};
  co_await stream.write_parts(parts);
}

}  // namespace p2p
