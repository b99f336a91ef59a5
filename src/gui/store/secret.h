#pragma once
// Protected passwords: what the settings store in place of a password is the Base64
// text of an AES-256-GCM blob (version byte, 96-bit nonce, ciphertext, tag) bound to
// this user and machine. The 256-bit key is random per user and kept in the Secret
// Service, or where none answers, in a file readable by the user alone in the data
// folder. There is no built-in key, and a password is never written in the clear.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvd::store {

// Standard Base64 with "=" padding, on one line.
std::string base64_encode(std::string_view bytes);
// "=" is skipped wherever it stands; any other character outside the alphabet gives nothing.
std::optional<std::string> base64_decode(std::string_view text);

// The Authorization value of HTTP Basic credentials: "Basic " + Base64 of "user:password".
std::string basic_credentials(std::string_view user, std::string_view password);

using SecretKey = std::array<unsigned char, 32>;

class SecretBox {
 public:
  enum class Keeper : unsigned char { SecretService, KeyFile };

  // The user's key: from the Secret Service when the session bus has one, else from
  // (or newly into) <data folder>/secret.key. Nothing when a Secret Service is there
  // but fails or does not answer. Fetched once, when the box is made: it may wait
  // for the keyring, so never on the thread that draws.
  static std::optional<SecretBox> for_user(const std::filesystem::path& data_folder);
  // The same with the key file only.
  static std::optional<SecretBox> from_key_file(const std::filesystem::path& data_folder);

  // A box over a given key, bound to a given user and machine (for tests and tools).
  SecretBox(const SecretKey& key, std::uint32_t uid, std::string machine_id, Keeper keeper);

  // The stored text of a password: "" for "", else Base64 of the blob.
  std::string protect_password(std::string_view password) const;
  // The password back; "" when the text is empty, damaged, or made for another key,
  // user or machine. Invalid UTF-8 comes out as U+FFFD.
  std::string reveal_password(std::string_view stored) const;

  std::optional<std::string> protect(std::string_view plain) const;
  std::optional<std::string> unprotect(std::string_view blob) const;

  Keeper keeper() const { return keeper_; }
  // What really protects the passwords, for the texts that describe it.
  std::string protection_text() const;

 private:
  SecretKey key_;
  std::string binding_;  // associated data: user id and machine id
  Keeper keeper_;
  std::filesystem::path key_file_;
};

// The contents of /etc/machine-id (or /var/lib/dbus/machine-id) without white space.
std::string machine_id();

}  // namespace kvd::store
