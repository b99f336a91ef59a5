#include "net/sign_in.h"

#include <algorithm>

#include "base/text.h"
#include "sspi/sspi.h"

namespace kvd {

namespace {

// Drained, not dropped: NTLM binds its state to the connection, which must go back to
// the pool for the next leg.
constexpr std::size_t DRAIN_LIMIT = 1048576;
constexpr int MAX_TOKEN_EXCHANGES = 4;

}  // namespace

Result<HttpResponse> answer_sign_in(const HttpAgent& agent, std::string_view asked, const DownloadOptions& options,
                                    std::optional<ByteRange> range, HttpResponse response, std::stop_token stop) {
  const std::uint16_t status = response.status();
  if ((status != 401 && status != 407) || !options.win_auth_sites) return response;
  const std::string url = response.final_url();
  auto target = http::parse_url(url);
  if (!target) return response;

  std::string host;
  std::string_view challenge_header, send_header;
  if (status == 407) {
    // https targets sign in to the proxy inside the tunnel step; credentials in the
    // proxy address mean Basic.
    const auto& proxy = agent.config().proxy;
    if (!proxy || target->scheme != "http" || ascii_lower(proxy->scheme) != "http" || proxy->user ||
        !wants_windows_auth(options))
      return response;
    host = proxy->host;
    challenge_header = "proxy-authenticate";
    send_header = "Proxy-Authorization";
  } else {
    host = target->host;
    challenge_header = "www-authenticate";
    send_header = "Authorization";
  }
  // The legs go to the address answered: what was given for the asked one stays with it.
  std::vector<Header> headers = options.headers;
  http::keep_for_origin(headers, asked, url);
  // The caller's own credentials win.
  if (std::any_of(headers.begin(), headers.end(),
                  [&](const Header& h) { return iequals(h.first, send_header); }))
    return response;

  const auto scheme = pick_auth_scheme(auth_header_values(response, challenge_header));
  if (!scheme || !sspi_site_match(*options.win_auth_sites, host)) return response;
  auto context = sspi_credentials(*scheme, host);
  if (!context) return response;
  auto token = sspi_step(*context, std::nullopt);
  if (!token) return response;
  response.discard(DRAIN_LIMIT);

  for (int exchanges = 0;;) {
    const Header extra{std::string(send_header), *scheme + " " + base64_encode(*token)};
    auto next = build_request(agent, url, headers, range, extra, stop);
    if (!next || next->status() != status) return next;
    auto server_token = auth_challenge_token(auth_header_values(*next, challenge_header), *scheme);
    if (!server_token) return next;
    token = sspi_step(*context, server_token);
    if (!token) return next;
    next->discard(DRAIN_LIMIT);
    if (++exchanges == MAX_TOKEN_EXCHANGES) return fail_key("err.win_login");
  }
}

}  // namespace kvd
