#pragma once
// One direction of Noise encryption: ChaCha20-Poly1305 (IETF) under a key, with a message
// counter as the nonce (4 zero bytes, then the counter as 8 little-endian bytes). OpenSSL does the
// cipher work: its vectorised code is over twice as fast here as the portable alternatives.

#include "p2p/multiformats/bytes.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

struct evp_cipher_ctx_st;  // OpenSSL's EVP_CIPHER_CTX

namespace p2p::noise {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kTagSize = 16;
using Key = std::array<std::uint8_t, kKeySize>;

class CipherState {
 public:
  /// No key yet: encryption and decryption pass bytes through unchanged.
  CipherState() = default;
  /// Keyed, counting from nonce 0.
  explicit CipherState(const Key& key) : key_(key), has_key_(true) {}
  /// Copies carry the key and nonce; each keeps its own OpenSSL context.
  CipherState(const CipherState& other) : key_(other.key_), has_key_(other.has_key_), nonce_(other.nonce_) {}
  CipherState& operator=(const CipherState& other);
  CipherState(CipherState&&) noexcept = default;
  CipherState& operator=(CipherState&&) noexcept = default;
  ~CipherState();

  bool has_key() const noexcept { return has_key_; }
  /// The nonce the next message will use.
  std::uint64_t nonce() const noexcept { return nonce_; }

  /// Seals `plaintext` into `out`, which must hold plaintext.size() + kTagSize bytes, and moves to
  /// the next nonce. Needs a key. Throws NoiseError once the nonces are used up.
  void seal(BytesView ad, BytesView plaintext, std::span<std::uint8_t> out);
  /// As above, for a plaintext given in parts that are sealed as one message.
  void seal(BytesView ad, std::span<const BytesView> plaintext, std::span<std::uint8_t> out);
  /// Opens the ciphertext in `data` in place and returns the plaintext length (data.size() -
  /// kTagSize). Needs a key. Throws DecodeError for input shorter than a tag and NoiseError when
  /// the tag does not verify (the nonce then stays where it was).
  std::size_t open_in_place(BytesView ad, std::span<std::uint8_t> data);
  /// Opens `ciphertext` into `out` (at least ciphertext.size() - kTagSize bytes, either apart
  /// from the ciphertext or starting where it starts) and returns the plaintext length. Errors as
  /// open_in_place; on a failed tag, what was written to `out` is wiped.
  std::size_t open(BytesView ad, BytesView ciphertext, std::span<std::uint8_t> out);

  /// As seal/open, returning new buffers; without a key the bytes pass through unchanged.
  Bytes encrypt_with_ad(BytesView ad, BytesView plaintext);
  Bytes decrypt_with_ad(BytesView ad, BytesView ciphertext);

 private:
  std::array<std::uint8_t, 12> next_nonce();
  evp_cipher_ctx_st* context();

  struct ContextDeleter {
    void operator()(evp_cipher_ctx_st* ctx) const noexcept;
  };
  std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> ctx_;  // made on first use
  Key key_{};
  bool has_key_ = false;
  std::uint64_t nonce_ = 0;
};

}  // namespace p2p::noise
