/*
 * Makes Ed25519 keys from random bytes, a seed or a PEM file, and signs messages with them through
 * OpenSSL. Each way in ends in from_pkey, which copies out the raw seed and public key, so a
 * SigningKey owns no OpenSSL object and sign_hex builds one again from the seed. A PEM file that
 * cannot be opened or parsed gives nothing; other OpenSSL failures throw.
 */
#include "support/signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace kvd::test {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

SigningKey from_pkey(EVP_PKEY* pkey) {
  SigningKey k;
  std::size_t len = k.seed.size();
  // len goes in as the room in the buffer and comes back as the bytes written; both arrays must be
  // filled exactly.
  if (EVP_PKEY_get_raw_private_key(pkey, k.seed.data(), &len) != 1 || len != k.seed.size())
    throw std::runtime_error("no raw Ed25519 private key");
  len = k.public_key.size();
  if (EVP_PKEY_get_raw_public_key(pkey, k.public_key.data(), &len) != 1 || len != k.public_key.size())
    throw std::runtime_error("no raw Ed25519 public key");
  return k;
}

}  // namespace

SigningKey SigningKey::generate() {
  std::array<unsigned char, 32> seed{};
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) throw std::runtime_error("RAND_bytes");
  return from_seed(seed);
}

SigningKey SigningKey::from_seed(const std::array<unsigned char, 32>& seed) {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!pkey) throw std::runtime_error("EVP_PKEY_new_raw_private_key");
  return from_pkey(pkey.get());
}

std::optional<SigningKey> SigningKey::from_pem(const std::filesystem::path& pem) {
  std::FILE* f = std::fopen(pem.c_str(), "rb");
  if (!f) return std::nullopt;
  Pkey pkey(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!pkey) return std::nullopt;
  // A readable key of another kind, such as RSA, has no raw form and throws here instead of giving
  // nothing.
  return from_pkey(pkey.get());
}

std::string SigningKey::sign_hex(std::string_view message) const {
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest is null because Ed25519 does its own hashing; it also needs the whole message in
  // one EVP_DigestSign call.
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    throw std::runtime_error("EVP_DigestSignInit");
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  if (EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("EVP_DigestSign");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < len; ++i) {
    // High half first: byte 0xa7 gives kHex[10] and kHex[7], "a7".
    out += kHex[sig[i] >> 4];
    out += kHex[sig[i] & 15];
  }
  return out;
}

std::optional<SigningKey> release_signing_key() {
#ifdef KVD_RELEASE_TEST_KEY
  std::string_view path = KVD_RELEASE_TEST_KEY;
  if (!path.empty()) return SigningKey::from_pem(std::filesystem::path(path));
#endif
  return std::nullopt;
}

}  // namespace kvd::test
