/*
 * Wraps transport reads and writes so that a whole exchange can share one deadline. The callers
 * pass an absolute time, and `left` turns it into the time remaining before each transport call.
 * Transport errors pass through io_failure, which gives them the client's failure kind and text.
 */
#include "vekil/io.h"

#include <cerrno>
#include <cstring>

namespace kvd::vekil {

namespace {

// The largest time point means no deadline and maps to the largest duration. A deadline already
// passed gives zero, not a negative duration.
http::Duration left(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return http::Duration::max();
  auto d = deadline - Clock::now();
  return d > Clock::duration::zero() ? std::chrono::duration_cast<http::Duration>(d) : http::Duration::zero();
}

}  // namespace

Failure io_failure(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    char buf[256];
    // The returned pointer is used, not `buf`, because GNU strerror_r may return a fixed string
    // and leave the buffer untouched.
    const char* text = strerror_r(ec.value(), buf, sizeof buf);
    return Failure{http::FailureKind::Io, std::string(text) + " (os error " + std::to_string(ec.value()) + ")",
                   ec.value()};
  }
  if (ec == http::IoError::tls) return Failure{http::FailureKind::Tls, ec.message(), 0};
  return Failure{http::FailureKind::Io, ec.message(), 0};
}

Failure proxy_failure(std::string text) { return Failure{http::FailureKind::Proxy, std::move(text), 0}; }

Outcome<void> write_all(http::Transport& t, std::string_view bytes, Clock::time_point deadline) {
  auto r = t.write_all(bytes, left(deadline));
  if (!r) return std::unexpected(io_failure(r.error()));
  return {};
}

Outcome<std::string> read_exact(http::Transport& t, std::size_t n, Clock::time_point deadline) {
  std::string out(n, '\0');
  // A read may return fewer bytes than asked: for `n` of 10, a read of 4 leaves 6 for the next
  // round, with its time limit computed afresh. With `n` at 0 nothing is read.
  for (std::size_t got = 0; got < n;) {
    auto r = t.read(std::span<char>(out.data() + got, n - got), left(deadline));
    if (!r) return std::unexpected(io_failure(r.error()));
    if (*r == 0) return std::unexpected(io_failure(make_error_code(http::IoError::truncated)));
    got += *r;
  }
  return out;
}

Outcome<std::optional<char>> read_byte(http::Transport& t, Clock::time_point deadline) {
  char c = 0;
  auto r = t.read(std::span<char>(&c, 1), left(deadline));
  if (!r) return std::unexpected(io_failure(r.error()));
  if (*r == 0) return std::optional<char>();
  return std::optional<char>(c);
}

}  // namespace kvd::vekil
