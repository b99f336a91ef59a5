#pragma once
// The loopback control channel's records: the endpoint file ipc.json, one request
// line and one reply line per connection, all compact JSON.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kvd {

struct Endpoint {
  std::uint16_t port = 0;
  std::string token;
  std::uint32_t pid = 0;

  static const json::Record<Endpoint>& json_record();
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

struct Request {
  std::string token;
  std::string cmd;
  std::string url;
  std::string referrer;
  std::string filename;
  std::string cookies;
  std::string user_agent;
  std::uint64_t id = 0;
  std::string title;
  std::string folder;

  static const json::Record<Request>& json_record();
  friend bool operator==(const Request&, const Request&) = default;
};

struct Reply {
  bool ok = false;
  std::string error;
  json::Value data;  // null unless the command returns something

  static const json::Record<Reply>& json_record();
  friend bool operator==(const Reply&, const Reply&) = default;
};

// Server texts (Turkish without diacritics, as the other programs expect them).
inline constexpr std::string_view TEXT_BAD_REQUEST = "gecersiz istek";
inline constexpr std::string_view TEXT_WRONG_TOKEN = "anahtar yanlis";
inline constexpr std::string_view TEXT_NO_ANSWER = "program cevap vermedi";

inline constexpr std::string_view ENDPOINT_FILE = "ipc.json";

// The commands whose answer comes from the windowed program, not from the server.
bool waits_for_answer(std::string_view cmd);

// 32 bytes from the system's generator as 64 lower-case hexadecimal digits.
std::expected<std::string, std::error_code> make_token();

// Equal length and bytes, in time that does not depend on where they differ.
bool token_matches(std::string_view expected, std::string_view given);

// Writes the endpoint to <dir>/ipc.json through a fresh private temporary file
// (0600, never through a link someone planted) and a replacing rename.
std::expected<void, std::error_code> write_endpoint_file(const std::filesystem::path& dir, const Endpoint& e);

// True when the process is running and belongs to the current user.
bool is_own_live_process(std::uint32_t pid);

}  // namespace kvd
