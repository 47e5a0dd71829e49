#pragma once
// The byte stream of an established Noise channel: every write goes out as transport messages of
// at most 65535 bytes (a 2-byte big-endian length, then ciphertext and tag), every read opens them.

#include "p2p/async/semaphore.hpp"
#include "p2p/io/buffered_stream.hpp"
#include "p2p/security/cipher_state.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace p2p::noise {

/// Largest transport message (ciphertext with tag) and the plaintext it carries.
inline constexpr std::size_t kMaxMessageSize = 65535;
inline constexpr std::size_t kMaxPlaintextSize = kMaxMessageSize - kTagSize;

class SecureStream final : public ByteStream {
 public:
  /// Takes over `inner` (with any bytes it has read ahead) and the two transport ciphers.
  SecureStream(std::shared_ptr<BufferedStream> inner, CipherState send, CipherState receive, async::Executor ex);

  /// Plaintext of the next messages; 0 once the peer closed its side at a message boundary.
  /// Throws DecodeError for a message shorter than its tag or cut off by the end of the stream,
  /// NoiseError for a message that fails authentication; either closes the stream and every later
  /// read throws again. One reader at a time.
  async::Task<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  /// Encrypts `data` into as many maximal messages as it needs. Concurrent writers are served in
  /// turn, each write staying whole.
  async::Task<void> write(BytesView data) override;
  /// As write, for bytes given in parts: they are sealed from where they lie.
  async::Task<void> write_parts(std::span<const BytesView> parts) override;
  /// Half-closes the underlying stream.
  async::Task<void> close_write() override;
  void close() noexcept override;
  void reset() noexcept override;

 private:
  // Reads until a whole message is buffered at rx_begin_ and returns its length (after the
  // 2-byte length); none at a clean end of stream.
  async::Task<std::optional<std::size_t>> next_message();
  [[noreturn]] void fail(std::exception_ptr error);

  std::shared_ptr<BufferedStream> inner_;
  CipherState send_;
  CipherState receive_;
  async::Mutex write_lock_;
  Bytes out_;  // the ciphertext being written (kept between writes to spare allocations)
  std::vector<BytesView> pieces_;  // the plaintext pieces of the message being sealed
  // Received bytes: [plain_begin_, plain_end_) is opened plaintext not yet handed out,
  // [rx_begin_, rx_end_) is ciphertext not yet opened.
  std::unique_ptr<std::uint8_t[]> rx_;
  std::size_t plain_begin_ = 0, plain_end_ = 0;
  std::size_t rx_begin_ = 0, rx_end_ = 0;
  std::exception_ptr failure_;
  bool eof_ = false;
};

}  // namespace p2p::noise
