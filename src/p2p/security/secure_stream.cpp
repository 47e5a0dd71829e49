#include "p2p/security/secure_stream.hpp"

#include "p2p/security/errors.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace p2p::noise {
namespace {
// Messages sealed into one write of the underlying stream.
constexpr std::size_t kMessagesPerWrite = 4;
// Received ciphertext is read in pieces of up to this size and opened where it lies.
constexpr std::size_t kReceiveBuffer = 4 * (2 + kMaxMessageSize);
}  // namespace

SecureStream::SecureStream(std::shared_ptr<BufferedStream> inner, CipherState send, CipherState receive,
                           async::Executor ex)
    : inner_(std::move(inner)), send_(send), receive_(receive), write_lock_(std::move(ex)) {}

void SecureStream::fail(std::exception_ptr error) {
  failure_ = error;
  inner_->close();
  std::rethrow_exception(error);
}

async::Task<std::optional<std::size_t>> SecureStream::next_message() {
  if (!rx_) rx_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReceiveBuffer);
  for (;;) {
    std::size_t avail = rx_end_ - rx_begin_;
    if (avail >= 2) {
      std::size_t len = (std::size_t(rx_[rx_begin_]) << 8) | rx_[rx_begin_ + 1];
      if (len < kTagSize) fail(std::make_exception_ptr(DecodeError("Noise transport message shorter than its tag")));
      if (avail >= 2 + len) co_return len;
    }
    // Make room for a whole message before reading more (no plaintext is pending here).
    if (kReceiveBuffer - rx_begin_ < 2 + kMaxMessageSize) {
      std::memmove(rx_.get(), rx_.get() + rx_begin_, avail);
      rx_begin_ = 0;
      rx_end_ = avail;
    }
    std::size_t n = co_await inner_->read_some(std::span<std::uint8_t>(rx_.get() + rx_end_, kReceiveBuffer - rx_end_));
    if (n == 0) {
      if (avail == 0) co_return std::nullopt;
      fail(std::make_exception_ptr(DecodeError("stream ended inside a Noise transport message")));
    }
    rx_end_ += n;
  }
}

async::Task<std::size_t> SecureStream::read_some(std::span<std::uint8_t> buffer) {
  if (failure_) std::rethrow_exception(failure_);
  if (buffer.empty()) co_return 0;
  while (plain_begin_ == plain_end_) {  // empty messages carry nothing; read on
    if (eof_) co_return 0;
    auto len = co_await next_message();
    if (!len) {
      eof_ = true;
      co_return 0;
    }
    const std::size_t at = rx_begin_ + 2;
    rx_begin_ = at + *len;
    std::span<std::uint8_t> message(rx_.get() + at, *len);
    // A reader with room for the whole plaintext gets it opened straight into its buffer;
    // otherwise it is opened where it lies and handed out piece by piece.
    const bool direct = buffer.size() >= *len - kTagSize;
    std::size_t size = 0;
    try {
      size = receive_.open({}, BytesView(message.data(), message.size()), direct ? buffer : message);
    } catch (...) {
      fail(std::current_exception());
    }
    if (direct) {
      if (size > 0) co_return size;
    } else {
      plain_begin_ = at;
      plain_end_ = at + size;
    }
  }
  std::size_t n = std::min(buffer.size(), plain_end_ - plain_begin_);
  std::memcpy(buffer.data(), rx_.get() + plain_begin_, n);
  plain_begin_ += n;
  co_return n;
}

async::Task<void> SecureStream::write(BytesView data) {
  const BytesView parts[1] = {data};
  co_await write_parts(parts);
}

async::Task<void> SecureStream::write_parts(std::span<const BytesView> parts) {
  auto held = co_await write_lock_.lock();
  if (failure_) std::rethrow_exception(failure_);
  std::size_t remaining = 0;
  for (BytesView part : parts) remaining += part.size();
  std::size_t part = 0, offset = 0;  // where the next plaintext byte is
  while (remaining > 0) {
    std::size_t messages = std::min(kMessagesPerWrite, (remaining + kMaxPlaintextSize - 1) / kMaxPlaintextSize);
    std::size_t take = std::min(remaining, messages * kMaxPlaintextSize);
    out_.resize(take + messages * (2 + kTagSize));
    std::size_t at = 0;
    for (std::size_t done = 0; done < take;) {
      std::size_t n = std::min(kMaxPlaintextSize, take - done);
      // The pieces of the parts this message carries.
      pieces_.clear();
      for (std::size_t need = n; need > 0;) {
        BytesView rest = parts[part].subspan(offset);
        std::size_t piece = std::min(need, rest.size());
        if (piece > 0) pieces_.push_back(rest.first(piece));
        need -= piece;
        offset += piece;
        if (offset == parts[part].size()) {
          ++part;
          offset = 0;
        }
      }
      std::size_t len = n + kTagSize;
      out_[at] = static_cast<std::uint8_t>(len >> 8);
      out_[at + 1] = static_cast<std::uint8_t>(len);
      send_.seal({}, pieces_, std::span<std::uint8_t>(out_.data() + at + 2, len));
      at += 2 + len;
      done += n;
    }
    co_await inner_->write(BytesView(out_.data(), at));
    remaining -= take;
  }
}

async::Task<void> SecureStream::close_write() { return inner_->close_write(); }
void SecureStream::close() noexcept { inner_->close(); }
void SecureStream::reset() noexcept { inner_->reset(); }

}  // namespace p2p::noise
