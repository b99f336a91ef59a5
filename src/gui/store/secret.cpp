/*
 * Encrypts short secrets with AES-256-GCM under a 32-byte key kept for the user. The key comes
 * from the desktop's Secret Service or, when there is none, from a file in the data folder, and is
 * made at random on first use. for_user chooses between them and builds the box; protect and
 * unprotect then work on raw blobs, and the two password methods add base64 around them. A blob
 * opens only with the same key, user id and machine id, so whatever changes one of these makes the
 * stored secrets unreadable.
 */
#include "gui/store/secret.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "gui/store/data_file.h"

namespace kvd::store {

namespace {

// The first byte of each blob. unprotect refuses other values, so raising it shuts out the blobs
// already stored unless the old form is still read.
constexpr unsigned char kVersion = 1;
// A blob is the version byte, 12 bytes of nonce, the ciphertext and 16 bytes of tag; protect and
// unprotect both compute their offsets from these sizes.
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
constexpr std::string_view kKeyFile = "secret.key";

std::optional<SecretKey> random_key() {
  SecretKey k{};
  // The key still holds zeros when the generator fails, so it must not be returned then.
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) return std::nullopt;
  return k;
}

std::optional<SecretKey> key_from_base64(std::string_view text) {
  auto raw = base64_decode(text);
  // A key of another length is refused rather than cut or padded, as it would be a different key.
  if (!raw || raw->size() != 32) return std::nullopt;
  SecretKey k{};
  std::copy(raw->begin(), raw->end(), k.begin());
  return k;
}

std::string key_to_base64(const SecretKey& k) {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

// The key file: created exclusively, private, never through a link.
std::optional<SecretKey> key_from_file(const std::filesystem::path& folder) {
  std::filesystem::path p = folder / kKeyFile;
  // With O_NOFOLLOW a symbolic link fails with ELOOP, not ENOENT, so it also ends the function
  // below without a key.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // Room enough: 32 bytes are 44 characters in base64, plus the line end.
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    // An empty file gives no key and is not filled with a new one.
    if (n <= 0) return std::nullopt;
    std::string_view text(buf, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return key_from_base64(text);
  }
  // Only a missing file leads to a new key. After other errors, such as a denied permission, a key
  // may well exist that stored blobs depend on.
  if (errno != ENOENT) return std::nullopt;
  if (make_folders(folder) != 0) return std::nullopt;
  auto key = random_key();
  if (!key) return std::nullopt;
  // O_EXCL lets one process alone create the file, so two that start together do not end up with
  // different keys.
  fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another process made it first: use theirs.
    return errno == EEXIST ? key_from_file(folder) : std::nullopt;
  }
  std::string text = key_to_base64(*key) + "\n";
  // The key is handed out only once it is on disk; blobs made with a key that was then lost could
  // not be opened again.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // Removes the partial file, which the next run would otherwise find and fail to read as a key.
  if (!ok) {
    ::unlink(p.c_str());
    return std::nullopt;
  }
  return key;
}

// The schema name and the attribute together find the entry in the keyring; with either changed,
// the lookup would miss the existing key and a new one would be made.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    // The zeroed rest of the attribute array marks its end for libsecret. The object is static
    // because its address is handed out.
    SecretSchema s{};
    s.name = "app.marlune.kvd.PasswordKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Whether the session bus has a Secret Service at all: a running one or one the
// bus would start. Nothing when the bus cannot tell.
std::optional<bool> secret_service_on_bus() {
  const char* bus_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus_address || !*bus_address) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return false;  // no bus to reach: no service on it either
  }
  // Returns null on failure, after at most 5 seconds. The error is cleared each time because GLib
  // wants an empty one for the next call.
  auto ask = [&](const char* method, GVariant* args, const GVariantType* type) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, type,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) g_clear_error(&error);
    return reply;
  };
  constexpr const char* kName = "org.freedesktop.secrets";
  std::optional<bool> found;
  if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"))) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
    found = has != FALSE;
  }
  // True only for a definite "no owner"; an empty optional does not equal false. The answer is
  // then reset, so that it stays unknown if the second question fails too.
  if (found == false) {
    found.reset();
    if (GVariant* names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      found = false;
      g_variant_get(names, "(as)", &iter);
      // "&s" lends the string out of `names` without a copy, so it is not freed here and `names`
      // has to outlive the loop.
      while (g_variant_iter_next(iter, "&s", &name))
        if (std::string_view(name) == kName) found = true;
      g_variant_iter_free(iter);
      g_variant_unref(names);
    }
  }
  g_object_unref(bus);
  return found;
}

// NoService alone permits the key file; Failed means a key may exist but cannot be had now.
enum class KeyringKey { Found, NoService, Failed };

// The key from the Secret Service, stored there first when it has none. A service
// that is there but fails or does not answer is no reason to use the key file:
// that would change the key, and what was stored with the keyring's key could not
// be read in the next run.
KeyringKey key_from_secret_service(SecretKey& key) {
  const std::optional<bool> present = secret_service_on_bus();
  if (!present) return KeyringKey::Failed;
  if (!*present) return KeyringKey::NoService;
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", "passwords", nullptr);
  // A missing entry is no error: it comes back as null with `error` unset, and only that case goes
  // on to make a key.
  if (error) {
    g_error_free(error);
    return KeyringKey::Failed;
  }
  if (found) {
    auto stored = key_from_base64(found);
    secret_password_free(found);
    // An entry that is no valid key is left as it is, not overwritten.
    if (!stored) return KeyringKey::Failed;
    key = *stored;
    return KeyringKey::Found;
  }
  auto fresh = random_key();
  if (!fresh) return KeyringKey::Failed;
  std::string text = key_to_base64(*fresh);
  gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                               "Marlune Download Manager password key", text.c_str(), nullptr,
                                               &error, "purpose", "passwords", nullptr);
  if (error) g_error_free(error);
  // A fresh key the service did not keep is thrown away, since the next run could not get it back.
  if (!stored) return KeyringKey::Failed;
  key = *fresh;
  return KeyringKey::Found;
}

// Frees the context on every way out of the cipher functions. The allocation can fail, so `p` is
// tested before use.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 32 bytes give 4 * (34 / 3) = 44.
  // EVP_EncodeBlock also writes a zero after them, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Collects 6 bits per character and puts out a byte whenever 8 are there. Other characters, line
// ends included, make it fail, which is why key_from_file trims them first. Empty text gives an
// empty string, not a failure.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') continue;
    else return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    // For "TQ==", T is 19 and Q is 16, so the buffer is 19 * 64 + 16 = 1232 with 12 bits; 1232 >>
    // 4 is 77, the letter M, and the 4 bits left are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The value of an HTTP Basic authorization header. The receiver splits at the first colon, so a
// user name containing one would be read wrongly.
std::string basic_credentials(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += ':';
  pair += password;
  return "Basic " + base64_encode(pair);
}

// Takes the first place that has a non-empty id, without its white space, and gives an empty
// string when neither has one.
std::string machine_id() {
  for (std::string_view dir : {"/etc", "/var/lib/dbus"}) {
    if (auto text = read_data_file(dir, "machine-id")) {
      std::string id;
      for (char c : *text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') id += c;
      if (!id.empty()) return id;
    }
  }
  return {};
}

SecretBox::SecretBox(const SecretKey& key, std::uint32_t uid, std::string machine, Keeper keeper)
    : key_(key), keeper_(keeper) {
  // This text is authenticated with each blob but not stored in it. Changing a single character of
  // it makes the existing blobs impossible to open.
  binding_ = "kvd-password\n";
  binding_ += "uid=" + std::to_string(uid) + "\n";
  binding_ += "machine=" + machine;
}

std::optional<SecretBox> SecretBox::from_key_file(const std::filesystem::path& data_folder) {
  auto key = key_from_file(data_folder);
  if (!key) return std::nullopt;
  SecretBox box(*key, static_cast<std::uint32_t>(::getuid()), machine_id(), Keeper::KeyFile);
  // Kept for protection_text, which shows the path to the user.
  box.key_file_ = data_folder / kKeyFile;
  return box;
}

std::optional<SecretBox> SecretBox::for_user(const std::filesystem::path& data_folder) {
  SecretKey key{};
  switch (key_from_secret_service(key)) {
    case KeyringKey::Found:
      return SecretBox(key, static_cast<std::uint32_t>(::getuid()), machine_id(), Keeper::SecretService);
    case KeyringKey::NoService: return from_key_file(data_folder);
    case KeyringKey::Failed: break;
  }
  // No box at all rather than one with another key; callers have to cope with having none.
  return std::nullopt;
}

std::optional<std::string> SecretBox::protect(std::string_view plain) const {
  unsigned char nonce[kNonce];
  // GCM breaks down when a nonce repeats under one key, so each call draws a new one. The same
  // text therefore gives a different blob each time.
  if (RAND_bytes(nonce, kNonce) != 1) return std::nullopt;
  CipherCtx ctx;
  std::string out(1 + kNonce + plain.size() + kTag, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  o[0] = kVersion;
  std::copy(nonce, nonce + kNonce, o + 1);
  int len = 0;
  // The order is fixed: the nonce length before key and nonce, the binding (no output buffer)
  // before the text, and the tag only after the final step. A 10-byte text ends up as 1 + 12 + 10
  // + 16 = 39 bytes.
  if (!ctx.p || EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.p, nullptr, &len, reinterpret_cast<const unsigned char*>(binding_.data()),
                        static_cast<int>(binding_.size())) != 1 ||
      EVP_EncryptUpdate(ctx.p, o + 1 + kNonce, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.p, o + 1 + kNonce + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTag, o + 1 + kNonce + plain.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::string> SecretBox::unprotect(std::string_view blob) const {
  // Without the length test the subtraction below would wrap. The shortest blob, 29 bytes, holds
  // an empty text.
  if (blob.size() < 1 + kNonce + kTag || static_cast<unsigned char>(blob[0]) != kVersion) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  std::size_t n = blob.size() - 1 - kNonce - kTag;
  std::string out(n, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  unsigned char tag[kTag];
  std::copy(b + 1 + kNonce + n, b + blob.size(), tag);
  CipherCtx ctx;
  int len = 0;
  // Mirrors the steps of protect. The tag is compared only in EVP_DecryptFinal_ex, so `out` must
  // not be used before that succeeds; a wrong key, another user or machine, or a changed byte
  // fails there.
  if (!ctx.p || EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, key_.data(), b + 1) != 1 ||
      EVP_DecryptUpdate(ctx.p, nullptr, &len, reinterpret_cast<const unsigned char*>(binding_.data()),
                        static_cast<int>(binding_.size())) != 1 ||
      EVP_DecryptUpdate(ctx.p, o, &len, b + 1 + kNonce, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.p, o + len, &len) != 1)
    return std::nullopt;
  return out;
}

// Empty means no password, and a failed encryption gives the same, so a caller that must tell them
// apart has to look at its input.
std::string SecretBox::protect_password(std::string_view password) const {
  if (password.empty()) return {};
  auto blob = protect(password);
  return blob ? base64_encode(*blob) : std::string();
}

std::string SecretBox::reveal_password(std::string_view stored) const {
  if (stored.empty()) return {};
  auto blob = base64_decode(stored);
  if (!blob) return {};
  auto plain = unprotect(*blob);
  // A blob that does not open reads as no password. The text passes through utf8_lossy here, while
  // unprotect returns the bytes as they were.
  return plain ? utf8_lossy(*plain) : std::string();
}

std::string SecretBox::protection_text() const {
  if (keeper_ == Keeper::SecretService)
    return "Passwords are encrypted with a key kept in your desktop's keyring (Secret Service).";
  return "Passwords are encrypted with a key stored in " + key_file_.string() +
         ", readable only by your user account; anyone who can read that file can read the passwords.";
}

}  // namespace kvd::store
