#pragma once
// Exact reads and whole writes on a transport within one deadline, and the failures
// they give, for the proxy handshakes.
#include <string>
#include <string_view>
#include <system_error>

#include "http/connector.h"

namespace kvd::vekil {

using http::Clock;
using http::Failure;
using http::Outcome;

// A transport error as the client reports a failed read or write of a direct connection.
Failure io_failure(const std::error_code& ec);
Failure proxy_failure(std::string text);

Outcome<void> write_all(http::Transport& t, std::string_view bytes, Clock::time_point deadline);
// Exactly `n` bytes; an early end of data is an I/O failure.
Outcome<std::string> read_exact(http::Transport& t, std::size_t n, Clock::time_point deadline);
// One byte, or nothing at the end of data.
Outcome<std::optional<char>> read_byte(http::Transport& t, Clock::time_point deadline);

}  // namespace kvd::vekil
