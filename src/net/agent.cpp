#include "net/agent.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/names.h"
#include "base/text.h"
#include "http/failure.h"
#include "net/sign_in.h"
#include "vekil/chain.h"
#include "vekil/discovery.h"

namespace kvd {

namespace {

bool is_blank(std::string_view s) { return trim_unicode_space(s).empty(); }

// scheme://[user[:password]@]host[:port]; a text without a scheme is an http proxy.
std::optional<http::ProxyAddress> parse_proxy_address(std::string_view text) {
  http::ProxyAddress proxy;
  auto sep = text.find("://");
  std::string_view rest = text;
  if (sep == std::string_view::npos) {
    proxy.scheme = "http";
  } else {
    for (char c : text.substr(0, sep)) proxy.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest = text.substr(sep + 3);
  }
  static constexpr std::string_view KNOWN[] = {"http", "https", "socks", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(KNOWN), std::end(KNOWN), proxy.scheme) == std::end(KNOWN)) return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    rest = rest.substr(at + 1);
    auto colon = info.find(':');
    proxy.user = percent_decode(info.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = percent_decode(info.substr(colon + 1));
  }
  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after[0] != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (host.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  proxy.host = std::string(host);
  if (port.empty()) {
    proxy.port = proxy.scheme == "http" ? 80 : proxy.scheme == "https" ? 443 : 1080;
  } else {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    proxy.port = static_cast<std::uint16_t>(value);
  }
  return proxy;
}

// Proxies come from the options only, never from the environment.
std::optional<http::ProxyAddress> choose_proxy(std::string_view url, const DownloadOptions& options) {
  if (options.proxy) return parse_proxy_address(*options.proxy);
  if (options.pac_url) {
    if (auto found = vekil::proxy_for_url(url, *options.pac_url)) return parse_proxy_address(*found);
  }
  return std::nullopt;
}

// With a proxy chosen by PAC or discovery and a blank site list, tunnels get no sign-in.
std::optional<std::string> sign_in_sites(const DownloadOptions& options) {
  if (options.win_auth_sites && (options.proxy || !is_blank(*options.win_auth_sites))) return options.win_auth_sites;
  return std::nullopt;
}

http::ConnectorChain make_chain(const DownloadOptions& options) {
  http::ConnectorChain chain;
  vekil::add_proxy_steps(chain, sign_in_sites(options));
  chain.add(std::make_unique<http::TcpConnector>());
  chain.add(std::make_unique<http::TlsConnector>());
  return chain;
}

std::string range_value(const ByteRange& range) {
  return "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.second);
}

}  // namespace

HttpAgent make_agent(std::string_view url, const DownloadOptions& options) {
  http::ClientConfig config;
  config.proxy = choose_proxy(url, options);
  config.user_agent = options.user_agent;
  config.read_timeout = options.timeout;
  return HttpAgent(std::make_shared<const http::Client>(std::move(config), make_chain(options)));
}

bool wants_windows_auth(const DownloadOptions& options) {
  return options.proxy.has_value() || (options.win_auth_sites && !is_blank(*options.win_auth_sites));
}

Result<HttpResponse> build_request(const HttpAgent& agent, std::string_view url, std::span<const Header> headers,
                                   std::optional<ByteRange> range, const std::optional<Header>& extra,
                                   const std::atomic<bool>* stop) {
  http::Request request;
  request.url = std::string(url);
  request.cancel = stop;
  request.headers.assign(headers.begin(), headers.end());
  if (range) request.headers.emplace_back("Range", range_value(*range));
  if (extra) request.headers.push_back(*extra);
  auto response = agent.client().send(std::move(request));
  if (!response) return fail(map_http_error(response.error()));
  return std::move(*response);
}

Result<HttpResponse> send_request(const HttpAgent& agent, std::string_view url, const DownloadOptions& options,
                                  std::optional<ByteRange> range, const std::atomic<bool>* stop) {
  auto response = build_request(agent, url, options.headers, range, std::nullopt, stop);
  if (!response) return response;
  return answer_sign_in(agent, options, range, std::move(*response), stop);
}

std::vector<std::string> auth_header_values(const HttpResponse& response, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [field, value] : response.headers()) {
    if (http::iequals_ascii(field, name) && http::is_visible_ascii(value)) out.push_back(value);
  }
  return out;
}

}  // namespace kvd
