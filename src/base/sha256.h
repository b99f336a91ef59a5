#pragma once
// Streaming SHA-256 over OpenSSL's EVP interface (uses SHA-NI where present).
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kvd {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const unsigned char> bytes);
  void update(std::string_view bytes);
  // Ends the hash; the object starts over afterwards.
  Sha256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Two lowercase hexadecimal digits per byte, in byte order.
std::string hex_lower(std::span<const unsigned char> bytes);

inline std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  auto d = h.finish();
  return hex_lower(d);
}

}  // namespace kvd
