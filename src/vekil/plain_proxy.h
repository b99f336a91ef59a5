#pragma once
// Plain http requests through an HTTP proxy: the request line goes out in absolute
// form, with the proxy's Basic credentials when its address has a user name.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "http/connector.h"

namespace kvd::vekil {

// "Basic " + Base64 of "user:password" (an absent password counts as empty).
std::string basic_auth_value(std::string_view user, const std::optional<std::string>& password);

// The head rewritten to absolute form, or nothing when `bytes` does not start with an
// origin-form request head that has a Host line (it then goes out unchanged).
std::optional<std::string> absolute_form(std::string_view bytes, const std::optional<std::string>& authorization);

enum class ProxyIoError { head_too_large = 1 };
std::error_code make_error_code(ProxyIoError e);

// The connection to the proxy; rewrites the first write after each wait for a reply.
class AbsoluteTransport final : public http::TransportFilter {
 public:
  AbsoluteTransport(http::TransportPtr inner, std::optional<std::string> authorization)
      : TransportFilter(std::move(inner)), authorization_(std::move(authorization)) {}
  http::IoResult<void> write_all(std::span<const char> data, http::Duration timeout) override;
  http::IoResult<bool> wait_input(http::Duration timeout) override;
  bool is_tls() const override { return false; }
  std::string describe() const override { return "Absolute { inner: " + inner().describe() + " }"; }

 private:
  std::optional<std::string> authorization_;
  bool head_pending_ = true;
};

// http targets through an http proxy.
class PlainProxyConnector final : public http::Connector {
 public:
  http::Outcome<http::TransportPtr> connect(const http::ConnectDetails& details,
                                            http::TransportPtr current) const override;
  std::string_view name() const override { return "plain-proxy"; }
};

}  // namespace kvd::vekil

template <>
struct std::is_error_code_enum<kvd::vekil::ProxyIoError> : std::true_type {};
