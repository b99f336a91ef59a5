/*
 * Maps a failed HTTP request or a failed body read to an error by cause. Read errors are split
 * first: a stop or cut becomes a cancel, and the rest are wrapped as an Io failure and put through
 * the request mapping, so a failed read and a failed request get their keys in one place.
 */
#include "http/failure.h"

#include <cerrno>

#include "http/transport.h"

namespace kvd {

Error map_http_error(const http::Failure& f) {
  using http::FailureKind;
  switch (f.kind) {
    case FailureKind::BadUrl: return Error::keyed("err.bad_url", {f.text});
    case FailureKind::Io:
      if (is_timeout_errno(f.os_error)) return Error::keyed("err.timeout");
      if (f.os_error == ECONNREFUSED) return Error::keyed("err.conn_refused");
      // An os_error of 0, as when the peer closed early, has no system text, so the client's own
      // description is used.
      return Error::keyed("err.net", {f.os_error != 0 ? os_error_text(f.os_error) : f.text});
    case FailureKind::Timeout: return Error::keyed("err.timeout");
    case FailureKind::HostNotFound: return Error::keyed("err.host_not_found");
    case FailureKind::Redirect: return Error::keyed("err.redirects");
    case FailureKind::ConnectFailed: return Error::keyed("err.conn_failed");
    case FailureKind::Tls: return Error::keyed("err.tls", {f.text});
    case FailureKind::Proxy: return Error::keyed("err.proxy", {f.text});
    case FailureKind::Cancelled: return Error::cancelled();
    case FailureKind::BadResponse: return Error::keyed("err.bad_reply", {f.text});
    case FailureKind::BadHeader: return Error::keyed("err.bad_header", {f.text});
    case FailureKind::Other: break;
  }
  return Error::keyed("err.net", {f.text});
}

Error map_read_error(const std::error_code& ec) {
  if (ec == http::IoError::cancelled || ec == http::IoError::interrupted) return Error::cancelled();
  // Only these categories are taken to hold errno values; the number of another category would be
  // misread as one.
  const bool os = ec.category() == std::system_category() || ec.category() == std::generic_category();
  return map_http_error(http::Failure{http::FailureKind::Io, ec.message(), os ? ec.value() : 0});
}

}  // namespace kvd
