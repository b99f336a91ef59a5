#pragma once
// Ed25519 signing for tests of signed files: keys made at test time, or the
// build's own release key (made in the build folder when no product key is given).
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvd::test {

struct SigningKey {
  std::array<unsigned char, 32> seed{};
  std::array<unsigned char, 32> public_key{};

  // A fresh random key.
  static SigningKey generate();
  static SigningKey from_seed(const std::array<unsigned char, 32>& seed);
  // The private key of a PEM file; nothing when it cannot be read.
  static std::optional<SigningKey> from_pem(const std::filesystem::path& pem);

  // The 64-byte signature of `message` as 128 lower-case hexadecimal digits.
  std::string sign_hex(std::string_view message) const;
};

// The key the build trusts for releases, when the build made it (see src/imza).
std::optional<SigningKey> release_signing_key();

}  // namespace kvd::test
