/*
 * Reads a proxy text into scheme, credentials, host and port, and decides which text applies to a
 * target. Parsing cuts the text from the outside in: scheme, then path, then user information,
 * then port, each step working on what the one before left. The choice between manual proxy and
 * PAC comes first, and its text goes through the same parser.
 */
#include "vekil/proxy_address.h"

#include <algorithm>

#include "base/address.h"
#include "base/names.h"
#include "base/text.h"
#include "vekil/discovery.h"

namespace kvd::vekil {

namespace {

constexpr std::string_view KNOWN_SCHEMES[] = {"http", "https", "socks", "socks4", "socks4a", "socks5", "socks5h"};

// Parsed into 64 bits first, so 65536 is refused by the range check instead of being cut down to
// 0.
std::optional<std::uint16_t> port_number(std::string_view text) {
  std::uint64_t value = 0;
  if (!parse_decimal(text, value) || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<http::ProxyAddress> parse_proxy(std::string_view text) {
  auto bad = [&] { return fail_key("err.proxy", {address_for_display(text)}); };
  http::ProxyAddress proxy;
  std::string_view rest = text;
  if (std::size_t sep = text.find("://"); sep != std::string_view::npos) {
    proxy.scheme = ascii_lower(text.substr(0, sep));
    rest = text.substr(sep + 3);
  } else {
    proxy.scheme = "http";
  }
  if (std::find(std::begin(KNOWN_SCHEMES), std::end(KNOWN_SCHEMES), proxy.scheme) == std::end(KNOWN_SCHEMES))
    return bad();
  // The path goes before the search for '@', so an '@' inside it is not taken for credentials. A
  // '/', '?' or '#' in a password must therefore be percent-encoded.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the credentials and the first ':' splits them: "u:a:b@c@h" gives user "u",
  // password "a:b@c" and host "h".
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    rest = rest.substr(at + 1);
    std::size_t colon = info.find(':');
    proxy.user = percent_decode(info.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = percent_decode(info.substr(colon + 1));
  }
  std::string_view host = rest;
  std::optional<std::string_view> port;
  // "[::1]:3128" gives host "::1" and port 3128; after the bracket only a colon or the end may
  // follow.
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return bad();
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after[0] != ':') return bad();
    if (!after.empty()) port = after.substr(1);
  } else if (std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of(" \t\r\n") != std::string_view::npos) return bad();
  proxy.host = std::string(host);
  if (port) {
    auto number = port_number(*port);
    if (!number) return bad();
    proxy.port = *number;
  } else {
    proxy.port = proxy.scheme.starts_with("socks") ? SOCKS_DEFAULT_PORT : PROXY_DEFAULT_PORT;
  }
  return proxy;
}

Result<std::optional<ChosenProxy>> choose_proxy(std::string_view target, const std::optional<std::string>& proxy,
                                                const std::optional<std::string>& pac_url) {
  // A manual text that is present but empty still counts as configured: it fails in parse_proxy
  // for lack of a host and does not fall back to PAC.
  std::optional<std::string> text = proxy;
  if (!text && pac_url) text = proxy_for_url(target, *pac_url);
  if (!text) return std::optional<ChosenProxy>();
  auto address = parse_proxy(*text);
  if (!address) return fail(address.error());
  return std::optional<ChosenProxy>(ChosenProxy{std::move(*text), std::move(*address)});
}

}  // namespace kvd::vekil
