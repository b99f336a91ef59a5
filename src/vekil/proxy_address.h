#pragma once
// The one reading of a proxy text, for HTTP and FTP alike: the manual proxy of the
// settings and the answers of PAC scripts and discovery.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/connector.h"

namespace kvd::vekil {

// The port of a proxy text that names none: 1080 for the SOCKS schemes, else the
// manual proxy's default port.
inline constexpr std::uint16_t SOCKS_DEFAULT_PORT = 1080;
inline constexpr std::uint16_t PROXY_DEFAULT_PORT = 8080;

// [scheme://][user[:password]@]host[:port][/...]: without a scheme an HTTP proxy.
// Schemes: http, https, socks, socks4, socks4a, socks5, socks5h (any letter case);
// user and password are percent-decoded; an IPv6 host stands in brackets.
// A text that cannot be read fails with err.proxy and the text, password hidden.
Result<http::ProxyAddress> parse_proxy(std::string_view text);

struct ChosenProxy {
  std::string text;  // as configured or as the PAC answer gave it
  http::ProxyAddress address;
};

// The proxy for `target`: the manual `proxy` wins; else, with `pac_url` present, the
// PAC script or discovery (empty `pac_url`); nothing means a direct connection. A
// proxy text that cannot be read is an error: a configured proxy is never bypassed.
Result<std::optional<ChosenProxy>> choose_proxy(std::string_view target, const std::optional<std::string>& proxy,
                                                const std::optional<std::string>& pac_url);

}  // namespace kvd::vekil
