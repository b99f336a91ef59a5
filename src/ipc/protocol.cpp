/*
 * Maps the endpoint, request and reply records to JSON and supplies the token, its comparison and
 * the endpoint file that hands port and token to clients. The server makes the token, publishes it
 * with write_endpoint_file, then compares it with the one in each request it can parse.
 * waits_for_answer decides whether a request gets a reply channel or an immediate ok.
 */
#include "ipc/protocol.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/files.h"
#include "base/sha256.h"

namespace kvd {

const json::Record<Endpoint>& Endpoint::json_record() {
  static const auto r = json::Record<Endpoint>("Endpoint")
                            .field("port", &Endpoint::port, json::required)
                            .field("token", &Endpoint::token, json::required)
                            .field("pid", &Endpoint::pid, json::required);
  return r;
}

const json::Record<Request>& Request::json_record() {
  static const auto r = json::Record<Request>("Request")
                            .field("token", &Request::token)
                            .field("cmd", &Request::cmd)
                            .field("url", &Request::url)
                            .field("referrer", &Request::referrer)
                            .field("filename", &Request::filename)
                            .field("cookies", &Request::cookies)
                            .field("user_agent", &Request::user_agent)
                            .field("id", &Request::id)
                            .field("title", &Request::title)
                            .field("folder", &Request::folder);
  return r;
}

const json::Record<Reply>& Reply::json_record() {
  static const auto r = json::Record<Reply>("Reply")
                            .field("ok", &Reply::ok, json::required)
                            .field("error", &Reply::error)
                            .field("data", &Reply::data, json::omit_empty);
  return r;
}

// A command not listed here gets its ok as soon as it is posted, so one that returns data must be
// added.
bool waits_for_answer(std::string_view cmd) {
  return cmd == "list" || cmd == "pause" || cmd == "resume" || cmd == "remove" || cmd == "enqueue";
}

std::expected<std::string, std::error_code> make_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // May deliver fewer bytes than asked or be interrupted: after 20 of 32, the next call asks for
    // 12 at offset 20.
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    got += static_cast<std::size_t>(n);
  }
  return hex_lower(bytes);
}

bool token_matches(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  unsigned char diff = 0;
  // Differences pile up in diff instead of ending the loop: 'a' against 'b' leaves 3, and no later
  // byte can clear it.
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

std::expected<void, std::error_code> write_endpoint_file(const std::filesystem::path& dir, const Endpoint& e) {
  AtomicWrite how;
  how.owner_only = true;
  how.retry_rename = false;
  return write_atomic(dir / ENDPOINT_FILE, json::write(e), how);
}

bool is_own_live_process(std::uint32_t pid) {
  if (pid == 0) return false;
  struct stat st {};
  const std::string proc = "/proc/" + std::to_string(pid);
  // The stat fails when no process has this pid; otherwise the entry's owner is normally the
  // process's effective user.
  if (::stat(proc.c_str(), &st) != 0) return false;
  return st.st_uid == ::geteuid();
}

}  // namespace kvd
