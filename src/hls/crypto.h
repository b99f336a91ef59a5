#pragma once
// AES-128-CBC with PKCS#7 padding, as encrypted HLS segments use it. The
// decryptor takes the ciphertext piece by piece, so a segment can go to the disk
// as it arrives; only the last block waits for the padding check.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "hls/playlist.h"

namespace kvd::hls {

using AesKey = std::array<std::uint8_t, 16>;

// The vector of a key without IV: 8 zero bytes, then the sequence number big-endian.
Iv sequence_iv(std::uint64_t sequence);

class CbcDecryptor {
 public:
  using Emit = std::function<Status(std::span<const std::uint8_t>)>;
  CbcDecryptor(const AesKey& key, const Iv& iv);
  ~CbcDecryptor();
  CbcDecryptor(const CbcDecryptor&) = delete;
  CbcDecryptor& operator=(const CbcDecryptor&) = delete;

  // Starts over with the same key and vector.
  void reset();
  // Plaintext goes to `emit` as soon as it is known not to be padding.
  Status update(std::span<const std::uint8_t> cipher, const Emit& emit);
  // Checks the length and the padding and emits the rest.
  Status finish(const Emit& emit);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  AesKey key_;
  Iv iv_;
  std::array<std::uint8_t, 16> held_{};
  std::size_t held_len_ = 0;
  std::uint64_t cipher_len_ = 0;
  std::vector<std::uint8_t> scratch_;
};

// Decrypts in place and drops the padding; err.hls_decrypt for bad lengths or padding.
Status decrypt_segment(std::vector<std::uint8_t>& data, const AesKey& key, const Iv& iv);

}  // namespace kvd::hls
