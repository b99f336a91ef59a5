#include "http/connector.h"

#include <cerrno>
#include <cstring>

#include "http/client.h"
#include "http/io.h"

namespace kvd::http {

Clock::time_point deadline_after(Duration timeout) {
  auto now = Clock::now();
  if (timeout <= Duration::zero()) return now;
  if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

int poll_timeout_ms(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 2'000'000'000 ? 2'000'000'000 : static_cast<int>(ms);
}

std::string errno_text(int e) {
  char buf[256];
  const char* text = strerror_r(e, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(e) + ")";
}

namespace {

class IoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kvd.http"; }
  std::string message(int value) const override {
    switch (static_cast<IoError>(value)) {
      case IoError::body_too_large: return "response body larger than the limit";
      case IoError::truncated: return "connection closed before the end of the response";
      case IoError::bad_message: return "malformed HTTP response";
      case IoError::head_too_large: return "response head too large";
      case IoError::tls: return "TLS failure";
      case IoError::interrupted: return "connection interrupted";
      case IoError::cancelled: return "request cancelled";
    }
    return "unknown error";
  }
};

}  // namespace

const std::error_category& io_category() {
  static const IoCategory category;
  return category;
}

Duration ConnectDetails::time_left() const {
  if (deadline == Clock::time_point::max()) return Duration::max();
  auto left = deadline - Clock::now();
  return left > Clock::duration::zero() ? std::chrono::duration_cast<Duration>(left) : Duration::zero();
}

Outcome<TransportPtr> ConnectorChain::connect(const ConnectDetails& details) const {
  TransportPtr current;
  for (const auto& step : steps_) {
    auto next = step->connect(details, std::move(current));
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  if (!current) return std::unexpected(Failure{FailureKind::ConnectFailed, "no connection step made a connection", 0});
  return current;
}

Outcome<TransportPtr> TcpConnector::connect(const ConnectDetails& details, TransportPtr current) const {
  if (current) return current;
  // Earlier steps handle every proxy kind; never go around a proxy the user configured.
  if (details.config.proxy) {
    return std::unexpected(
        Failure{FailureKind::Proxy, "unsupported proxy scheme: " + details.config.proxy->scheme, 0});
  }
  return tcp_connect(details.target.host, details.target.port, details.deadline, details.stop);
}

Outcome<TransportPtr> TlsConnector::connect(const ConnectDetails& details, TransportPtr current) const {
  if (!current || !details.target.is_https() || current->is_tls()) return current;
  return tls_connect(std::move(current), details.target.host, details.deadline);
}

}  // namespace kvd::http
