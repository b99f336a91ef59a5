#pragma once
// Detached Ed25519 signatures (RFC 8032) over OpenSSL's EVP interface, and the
// public key this build trusts for its releases.
#include <array>
#include <span>
#include <string_view>

namespace kvd::imza {

using PublicKey = std::array<unsigned char, 32>;

// Whether `signature_hex` (white space around it ignored, 128 hexadecimal digits
// in either case) is a valid signature of `message` under `key`. Every fault
// (bad digits, wrong length, a key that is no curve point) is false.
bool verify_signature(std::span<const unsigned char, 32> key, std::string_view message,
                      std::string_view signature_hex);

// The release key is compiled in: no setting, variable or file can replace it,
// so whoever can write those cannot make the program install unsigned code.
const PublicKey& release_key();

}  // namespace kvd::imza
