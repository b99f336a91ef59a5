#include "http/failure.h"

#include <cerrno>

namespace kvd {

Error map_http_error(const http::Failure& f) {
  using http::FailureKind;
  switch (f.kind) {
    case FailureKind::BadUrl: return Error::keyed("err.bad_url", {f.text});
    case FailureKind::Io:
      if (is_timeout_errno(f.os_error)) return Error::keyed("err.timeout");
      if (f.os_error == ECONNREFUSED) return Error::keyed("err.conn_refused");
      return Error::keyed("err.net", {f.os_error != 0 ? os_error_text(f.os_error) : f.text});
    case FailureKind::Timeout: return Error::keyed("err.timeout");
    case FailureKind::HostNotFound: return Error::keyed("err.host_not_found");
    case FailureKind::Redirect: return Error::keyed("err.redirects");
    case FailureKind::ConnectFailed: return Error::keyed("err.conn_failed");
    case FailureKind::Tls: return Error::keyed("err.tls", {f.text});
    case FailureKind::Proxy: return Error::keyed("err.proxy", {f.text});
    case FailureKind::Cancelled: return Error::cancelled();
    case FailureKind::Other: break;
  }
    case FailureKind::BadResponse: return Error::keyed("err.bad_reply", {f.text});
  return Error::keyed("err.net", {f.text});
}

}  // namespace kvd
