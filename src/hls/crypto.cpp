/*
 * Runs AES-128-CBC through OpenSSL and holds back the newest 16 bytes of plaintext, since they may
 * prove to be padding. A stream takes any number of update() calls, then one finish(); reset()
 * begins another. Earlier plaintext has already been emitted when finish() finds bad padding.
 */
#include "hls/crypto.h"

#include <openssl/evp.h>

#include <cstring>

namespace kvd::hls {

namespace {
Error decrypt_error() { return Error::keyed("err.hls_decrypt"); }
}  // namespace

struct CbcDecryptor::Ctx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Ctx() { EVP_CIPHER_CTX_free(ctx); }
};

Iv sequence_iv(std::uint64_t sequence) {
  Iv iv{};
  // Sequence 0x0102 puts 02 in iv[15] and 01 in iv[14]; the rest stay 0.
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  return iv;
}

CbcDecryptor::CbcDecryptor(const AesKey& key, const Iv& iv) : ctx_(std::make_unique<Ctx>()), key_(key), iv_(iv) {
  reset();
}

CbcDecryptor::~CbcDecryptor() = default;

void CbcDecryptor::reset() {
  EVP_DecryptInit_ex(ctx_->ctx, EVP_aes_128_cbc(), nullptr, key_.data(), iv_.data());
  // The padding is checked by finish(), after the last block was held back.
  EVP_CIPHER_CTX_set_padding(ctx_->ctx, 0);
  held_len_ = 0;
  cipher_len_ = 0;
}

Status CbcDecryptor::update(std::span<const std::uint8_t> cipher, const Emit& emit) {
  if (cipher.empty()) return {};
  if (!ctx_->ctx) return fail(decrypt_error());
  cipher_len_ += cipher.size();
  // Room for the held bytes, the new ones, and a block OpenSSL may complete from earlier input.
  scratch_.resize(held_len_ + cipher.size() + 16);
  std::memcpy(scratch_.data(), held_.data(), held_len_);
  int out = 0;
  if (EVP_DecryptUpdate(ctx_->ctx, scratch_.data() + held_len_, &out, cipher.data(), static_cast<int>(cipher.size())) != 1)
    return fail(decrypt_error());
  std::size_t total = held_len_ + static_cast<std::size_t>(out);
  // With 16 bytes held and 32 decrypted the total is 48: 32 go out, the last 16 are held.
  std::size_t keep = total < 16 ? total : 16;
  if (total > keep) {
    if (auto st = emit(std::span(scratch_.data(), total - keep)); !st) return st;
  }
  std::memcpy(held_.data(), scratch_.data() + (total - keep), keep);
  held_len_ = keep;
  return {};
}

Status CbcDecryptor::finish(const Emit& emit) {
  // With OpenSSL's padding off, an incomplete last block has to be caught here by the length.
  if (cipher_len_ == 0 || cipher_len_ % 16 != 0 || held_len_ != 16) return fail(decrypt_error());
  unsigned p = held_[15];
  if (p == 0 || p > 16) return fail(decrypt_error());
  // For p = 5, bytes 11 to 15 must all be 5 and 11 bytes are emitted; for p = 16 the whole block
  // is padding.
  for (unsigned i = 16 - p; i < 16; ++i)
    if (held_[i] != p) return fail(decrypt_error());
  if (p < 16) {
    if (auto st = emit(std::span(held_.data(), 16 - p)); !st) return st;
  }
  held_len_ = 0;
  return {};
}

Status decrypt_segment(std::vector<std::uint8_t>& data, const AesKey& key, const Iv& iv) {
  if (data.empty() || data.size() % 16 != 0) return fail(decrypt_error());
  std::vector<std::uint8_t> plain;
  plain.reserve(data.size());
  auto emit = [&](std::span<const std::uint8_t> bytes) -> Status {
    plain.insert(plain.end(), bytes.begin(), bytes.end());
    return {};
  };
  CbcDecryptor d(key, iv);
  // In pieces, so large segments never need a second full-size scratch buffer.
  constexpr std::size_t PIECE = 1 << 20;
  for (std::size_t at = 0; at < data.size(); at += PIECE) {
    auto n = std::min(PIECE, data.size() - at);
    if (auto st = d.update(std::span(data.data() + at, n), emit); !st) return st;
  }
  if (auto st = d.finish(emit); !st) return st;
  // Replaced only after every check has passed; on failure `data` still holds the ciphertext.
  data = std::move(plain);
  return {};
}

}  // namespace kvd::hls
