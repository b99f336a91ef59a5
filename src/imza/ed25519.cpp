/*
 * Checks an Ed25519 signature given as hex text against a raw 32-byte public key, and holds the
 * key for releases. verify_signature decodes the text, wraps the key in an EVP object and makes a
 * single verify call; a fault on the way ends in false. release_key puts the compiled-in text
 * through the same hex decoder on its first call and returns the same object from then on.
 */
#include "imza/ed25519.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/text.h"

namespace kvd::imza {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<unsigned char>> decode_hex(std::string_view text) {
  // An odd digit count would make the loop read text[i + 1] past the end.
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit(text[i]);
    int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "7f" gives 7 * 16 + 15 = 127.
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// These deleters let verify_signature return early at each check without leaking an OpenSSL
// object.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

constexpr std::size_t kSignatureBytes = 64;

}  // namespace

bool verify_signature(std::span<const unsigned char, 32> key, std::string_view message,
                      std::string_view signature_hex) {
  auto signature = decode_hex(trim_unicode_space(signature_hex));
  if (!signature || signature->size() != kSignatureBytes) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // Ed25519 hashes inside: no digest, and only the one-shot call.
  if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr) != 1)
    return false;
  // Only 1 is a valid signature; 0 and negative values are faults of any kind.
  return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

const PublicKey& release_key() {
  static const PublicKey key = [] {
    PublicKey k{};
    auto bytes = decode_hex(KVD_RELEASE_PUBLIC_KEY);
    if (bytes && bytes->size() == k.size()) std::copy(bytes->begin(), bytes->end(), k.begin());
    return k;
  }();
  return key;
}

}  // namespace kvd::imza
