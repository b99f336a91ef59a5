#pragma once
// The library's error value: a stable key with argument texts, rendered only
// where it is shown (through the translator hook, else the built-in texts).
#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kvd {

class Error {
 public:
  enum class Kind : unsigned char { Cancelled, Message, Keyed };

  static Error cancelled() { return Error(Kind::Cancelled, {}, {}); }
  static Error message(std::string text) { return Error(Kind::Message, std::move(text), {}); }
  static Error keyed(std::string key, std::vector<std::string> args = {}) {
    return Error(Kind::Keyed, std::move(key), std::move(args));
  }

  Kind kind() const { return kind_; }
  bool is_cancelled() const { return kind_ == Kind::Cancelled; }
  bool is_keyed() const { return kind_ == Kind::Keyed; }
  // The key of a Keyed error; empty for the other two kinds.
  std::string_view key() const { return kind_ == Kind::Keyed ? std::string_view(text_) : std::string_view(); }
  bool has_key(std::string_view k) const { return kind_ == Kind::Keyed && text_ == k; }
  // The text of a Message error; empty for the other two kinds.
  std::string_view message_text() const { return kind_ == Kind::Message ? std::string_view(text_) : std::string_view(); }
  const std::vector<std::string>& args() const { return args_; }

  // The sentence shown to a user.
  std::string fmt() const;
  // The sentence in the built-in texts whatever the translator: what goes to
  // another program or into a stored text must not change with the language.
  std::string builtin_text() const;

  // A passing network failure: the caller waits for the network instead of failing.
  bool is_network_wait() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind k, std::string text, std::vector<std::string> args)
      : kind_(k), text_(std::move(text)), args_(std::move(args)) {}
  Kind kind_;
  std::string text_;  // key (Keyed) or sentence (Message)
  std::vector<std::string> args_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail_key(std::string key, std::vector<std::string> args = {}) {
  return std::unexpected<Error>(Error::keyed(std::move(key), std::move(args)));
}

struct ErrorText {
  std::string_view key;
  std::string_view text;
};
extern const std::array<ErrorText, 58> ERROR_TEXTS;

// Gives the template for a key, or nothing. Must be callable from any thread.
using ErrorTranslator = std::function<std::optional<std::string>(std::string_view key)>;

// Fills the process-wide translator slot once; later calls change nothing and return false.
bool set_error_translator(ErrorTranslator translator);

std::string translate_error(std::string_view key, std::span<const std::string> args);

// "<system text> (os error N)" for a system error code.
std::string os_error_text(int errno_value);

// File and socket failures. Errors of the system and generic categories carry
// their errno; any other category is a failure the library detected itself.
Error map_io_error(std::error_code ec);
Error map_io_error(int errno_value);
// A socket time-out: ETIMEDOUT, or EAGAIN from a receive or send time-out.
bool is_timeout_errno(int errno_value);

}  // namespace kvd
