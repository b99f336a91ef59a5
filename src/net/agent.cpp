/*
 * Builds the HTTP client for one target address and sends GET requests with it. make_agent settles
 * the proxy and the connector chain up front; a failure there is stored in the agent, and
 * build_request hands it back before anything is sent. send_request goes through build_request and
 * then passes the answer to answer_sign_in, which calls build_request again for its own legs, so
 * both share one header order and one error mapping.
 */
#include "net/agent.h"

#include <algorithm>

#include "base/names.h"
#include "base/text.h"
#include "http/failure.h"
#include "http/url.h"
#include "net/sign_in.h"
#include "vekil/chain.h"
#include "vekil/proxy_address.h"

namespace kvd {

namespace {

bool is_blank(std::string_view s) { return trim_unicode_space(s).empty(); }

// With a proxy chosen by PAC or discovery and a blank site list, tunnels get no sign-in.
std::optional<std::string> sign_in_sites(const DownloadOptions& options) {
  // A blank list is passed on when options.proxy is set and dropped otherwise: " " with a proxy
  // gives " ", without one nothing. An absent list gives nothing in both cases.
  if (options.win_auth_sites && (options.proxy || !is_blank(*options.win_auth_sites))) return options.win_auth_sites;
  return std::nullopt;
}

http::ConnectorChain make_chain(const DownloadOptions& options) {
  http::ConnectorChain chain;
  vekil::add_proxy_steps(chain, sign_in_sites(options));
  chain.add(std::make_unique<http::TcpConnector>());
  // TLS needs a connected stream beneath it, so its connector is added after the TCP one.
  chain.add(std::make_unique<http::TlsConnector>());
  return chain;
}

std::string range_value(const ByteRange& range) {
  // Both ends are inclusive: {0, 499} gives "bytes=0-499", which is 500 bytes.
  return "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.second);
}

}  // namespace

HttpAgent make_agent(std::string_view url, const DownloadOptions& options) {
  http::ClientConfig config;
  config.user_agent = options.user_agent;
  config.read_timeout = options.timeout;
  std::optional<Error> unusable;
  // An address no request can be made for (a host no name server can answer for) fails
  // before a proxy is chosen: a PAC script or discovery would be a request for it already.
  if (auto parsed = http::parse_url(url); !parsed) {
    unusable = std::move(parsed.error());
  } else if (auto chosen = vekil::choose_proxy(url, options.proxy, options.pac_url); !chosen) {
    // Proxies come from the options only, never from the environment.
    unusable = std::move(chosen.error());
  } else if (*chosen) {
    config.proxy = std::move((*chosen)->address);
  }
  // The client is built even when `unusable` is set, because HttpAgent::client() dereferences its
  // pointer. config.proxy is empty then, so callers must check unusable() before sending or the
  // request would go out without the proxy.
  return HttpAgent(std::make_shared<const http::Client>(std::move(config), make_chain(options)), std::move(unusable));
}

bool wants_windows_auth(const DownloadOptions& options) {
  // A proxy in the options is enough here, even without a site list; answer_sign_in has already
  // returned by then if win_auth_sites is absent.
  return options.proxy.has_value() || (options.win_auth_sites && !is_blank(*options.win_auth_sites));
}

Result<HttpResponse> build_request(const HttpAgent& agent, std::string_view url, std::span<const Header> headers,
                                   std::optional<ByteRange> range, const std::optional<Header>& extra,
                                   std::stop_token stop) {
  if (agent.unusable()) return fail(*agent.unusable());
  http::Request request;
  request.url = std::string(url);
  request.stop = stop;
  request.headers.assign(headers.begin(), headers.end());
  if (range) request.headers.emplace_back("Range", range_value(*range));
  if (extra) request.headers.push_back(*extra);
  auto response = agent.client().send(std::move(request));
  if (!response) return fail(map_http_error(response.error()));
  return std::move(*response);
}

Result<HttpResponse> send_request(const HttpAgent& agent, std::string_view url, const DownloadOptions& options,
                                  std::optional<ByteRange> range, std::stop_token stop) {
  auto response = build_request(agent, url, options.headers, range, std::nullopt, stop);
  if (!response) return response;
  // The response is moved in because the sign-in may drain it and return a later one in its place.
  return answer_sign_in(agent, url, options, range, std::move(*response), stop);
}

bool cannot_succeed(const Error& e) {
  if (e.has_key("err.bad_url") || e.has_key("err.redirects") || e.has_key("err.bad_reply") ||
      e.has_key("err.bad_header"))
    return true;
  // Other TLS failures, and an err.tls without arguments, count as worth another attempt. The
  // empty() test must come before front().
  return e.has_key("err.tls") && !e.args().empty() && e.args().front().starts_with(http::CERT_VERIFY_FAILED);
}

std::vector<std::string> auth_header_values(const HttpResponse& response, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [field, value] : response.headers()) {
    // A field sent on several lines gives one entry per line, so "Negotiate" and "NTLM" on
    // separate lines both reach pick_auth_scheme.
    if (http::iequals_ascii(field, name) && http::is_visible_ascii(value)) out.push_back(value);
  }
  return out;
}

}  // namespace kvd
