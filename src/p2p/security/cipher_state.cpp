#include "p2p/security/cipher_state.hpp"

#include "p2p/security/errors.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace p2p::noise {

std::array<std::uint8_t, 12> CipherState::next_nonce() {
  // The all-ones counter is reserved; a channel that got that far must be re-established.
  if (nonce_ == std::numeric_limits<std::uint64_t>::max()) throw NoiseError("Noise nonces exhausted");
  std::array<std::uint8_t, 12> n{};
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(nonce_ >> (8 * i));
  return n;
}

void CipherState::ContextDeleter::operator()(evp_cipher_ctx_st* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }

CipherState::~CipherState() { OPENSSL_cleanse(key_.data(), key_.size()); }

CipherState& CipherState::operator=(const CipherState& other) {
  if (this != &other) {
    key_ = other.key_;
    has_key_ = other.has_key_;
    nonce_ = other.nonce_;
  }
  return *this;
}

evp_cipher_ctx_st* CipherState::context() {
  if (!ctx_) {
    ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_) throw std::bad_alloc();
    // The cipher is set once; each message then only sets key and nonce.
    if (EVP_CipherInit_ex(ctx_.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, 1) != 1)
      throw std::runtime_error("ChaCha20-Poly1305 is not available in OpenSSL");
  }
  return ctx_.get();
}

namespace {
[[noreturn]] void cipher_failure() { throw std::runtime_error("ChaCha20-Poly1305 failed in OpenSSL"); }
int as_int(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::length_error("Noise message too large");
  return static_cast<int>(n);
}
}  // namespace

void CipherState::seal(BytesView ad, BytesView plaintext, std::span<std::uint8_t> out) {
  seal(ad, std::span<const BytesView>(&plaintext, 1), out);
}

void CipherState::seal(BytesView ad, std::span<const BytesView> plaintext, std::span<std::uint8_t> out) {
  if (!has_key_) throw std::logic_error("CipherState::seal without a key");
  std::size_t size = 0;
  for (BytesView part : plaintext) size += part.size();
  if (out.size() != size + kTagSize) throw std::logic_error("CipherState::seal: wrong output size");
  auto n = next_nonce();
  auto* ctx = context();
  int len = 0;
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, key_.data(), n.data()) != 1) cipher_failure();
  if (!ad.empty() && EVP_EncryptUpdate(ctx, nullptr, &len, ad.data(), as_int(ad.size())) != 1) cipher_failure();
  std::size_t at = 0;
  for (BytesView part : plaintext) {
    if (part.empty()) continue;
    if (EVP_EncryptUpdate(ctx, out.data() + at, &len, part.data(), as_int(part.size())) != 1) cipher_failure();
    at += part.size();
  }
  if (EVP_EncryptFinal_ex(ctx, out.data() + size, &len) != 1) cipher_failure();
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out.data() + size) != 1) cipher_failure();
  ++nonce_;
}

std::size_t CipherState::open_in_place(BytesView ad, std::span<std::uint8_t> data) {
  return open(ad, BytesView(data.data(), data.size()), data);
}

std::size_t CipherState::open(BytesView ad, BytesView ciphertext, std::span<std::uint8_t> out) {
  if (!has_key_) throw std::logic_error("CipherState::open without a key");
  if (ciphertext.size() < kTagSize) throw DecodeError("Noise message shorter than its authentication tag");
  std::size_t size = ciphertext.size() - kTagSize;
  if (out.size() < size) throw std::logic_error("CipherState::open: output too small");
  auto n = next_nonce();
  auto* ctx = context();
  int len = 0;
  // The tag is read before any plaintext is written, so opening in place is safe.
  std::array<std::uint8_t, kTagSize> tag;
  std::memcpy(tag.data(), ciphertext.data() + size, kTagSize);
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, key_.data(), n.data()) != 1) cipher_failure();
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1) cipher_failure();
  if (!ad.empty() && EVP_DecryptUpdate(ctx, nullptr, &len, ad.data(), as_int(ad.size())) != 1) cipher_failure();
  if (size > 0 && EVP_DecryptUpdate(ctx, out.data(), &len, ciphertext.data(), as_int(size)) != 1) cipher_failure();
  if (EVP_DecryptFinal_ex(ctx, tag.data(), &len) != 1) {
    // The plaintext written so far is unauthenticated; leave nothing of it behind.
    OPENSSL_cleanse(out.data(), size);
    throw NoiseError("Noise message failed authentication");
  }
  ++nonce_;
  return size;
}

Bytes CipherState::encrypt_with_ad(BytesView ad, BytesView plaintext) {
  if (!has_key_) return Bytes(plaintext.begin(), plaintext.end());
  Bytes out(plaintext.size() + kTagSize);
  seal(ad, plaintext, out);
  return out;
}

Bytes CipherState::decrypt_with_ad(BytesView ad, BytesView ciphertext) {
  Bytes data(ciphertext.begin(), ciphertext.end());
  if (!has_key_) return data;
  data.resize(open_in_place(ad, data));
  return data;
}

}  // namespace p2p::noise
