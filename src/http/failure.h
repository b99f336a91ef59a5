#pragma once
// How our HTTP client reports a request that failed before a response arrived.
// map_http_error turns them into the library's keyed errors.
#include <string>
#include <system_error>
#include <string_view>

#include "base/error.h"

namespace kvd::http {

enum class FailureKind {
  BadUrl,         // not a usable absolute address
  Io,             // a socket read, write or connect failed; os_error holds errno
  Timeout,        // the client's own deadline expired
  HostNotFound,   // the name did not resolve
  Redirect,       // a redirect could not be followed, or too many
  ConnectFailed,  // no connection to the host could be made
  Tls,            // handshake or TLS layer failure
  Proxy,          // the proxy refused or failed the tunnel
  Cancelled,      // a stop was requested on the request before an answer arrived
  BadResponse,    // the answer's head cannot be read as HTTP: no retry mends it
  BadHeader,      // a header given for the request cannot be sent as it is
  Other,          // protocol violation, body too large, stalled body, ...
};

// How a TLS failure's text begins when the server's certificate did not verify:
// a failure that no retry mends.
inline constexpr std::string_view CERT_VERIFY_FAILED = "certificate verify failed";

struct Failure {
  FailureKind kind = FailureKind::Other;
  std::string text;  // the client's own English description
  int os_error = 0;  // errno for FailureKind::Io, 0 otherwise
};

}  // namespace kvd::http

namespace kvd {

Error map_http_error(const http::Failure& failure);
// A read of a response body that failed, by the same rules: a time-out or a reset
// is the network's, a stop is a cancel.
Error map_read_error(const std::error_code& ec);

}  // namespace kvd
