/*
 * Opens tunnels through http and https proxies with CONNECT, signing in with Basic or, over
 * several rounds, with a Windows security context. Connectors decide whether they are responsible
 * and supply a dialer; the tunnel loop sends a request, reads the reply head, and on a 407
 * prepares the next token. Between rounds the refused reply's body is drained so that the
 * connection can be used again, or a new one is dialled. The security context lives across the
 * rounds, and the same deadline covers them all.
 */
#include "vekil/tunnel.h"

#include <utility>
#include <vector>

#include "base/text.h"
#include "http/client.h"
#include "sspi/sspi.h"
#include "vekil/io.h"
#include "vekil/plain_proxy.h"

namespace kvd::vekil {

namespace {

constexpr std::size_t MAX_HEAD = 65536;
constexpr std::size_t MAX_DRAIN = 1048576;
// Counts the bytes before the line feed, a carriage return included: 1023 are accepted, one more
// is an error.
constexpr std::size_t MAX_LINE = 1024;
constexpr int MAX_REQUESTS = 5;

const char* const BAD_CHUNKED = "proxy: bozuk chunked gövde";

Failure bad_chunked() { return Failure{http::FailureKind::Io, BAD_CHUNKED, 0}; }


// Fields stay in order of arrival and repeated names are kept, since a proxy may send one
// Proxy-Authenticate line per scheme. Lookups compare exactly, so the name passed to values must
// be in small letters.
struct ReplyHead {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> fields;  // names in small letters

  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : fields)
      if (k == name) out.push_back(v);
    return out;
  }
};

// Reads byte by byte to stop exactly behind the blank line. Anything read beyond it would be lost
// to the tunnel, or to drain when a body follows.
Outcome<std::string> read_head(http::Transport& t, Clock::time_point deadline) {
  std::string head;
  for (;;) {
    if (head.size() >= 4 && head.ends_with("\r\n\r\n")) return head;
    if (head.size() > MAX_HEAD) return std::unexpected(proxy_failure("vekil yanıt başlığı çok uzun"));
    auto b = read_byte(t, deadline);
    if (!b) return std::unexpected(b.error());
    if (!*b) return std::unexpected(proxy_failure("vekil yanıt vermedi"));
    head += **b;
  }
}

Outcome<ReplyHead> parse_head(std::string_view head) {
  const Failure unreadable = proxy_failure("vekil yanıtı okunamadı");
  if (!valid_utf8(head)) return std::unexpected(unreadable);
  ReplyHead out;
  std::size_t eol = head.find("\r\n");
  std::string_view status_line = head.substr(0, eol);
  auto words = split_unicode_space(status_line);
  std::uint64_t status = 0;
  // Only the second word counts: "HTTP/1.1 407 Proxy Authentication Required" gives 407. The
  // reason phrase may be absent.
  if (words.size() < 2 || !parse_decimal(words[1], status) || status > 65535)
    return std::unexpected(unreadable);
  out.status = static_cast<unsigned>(status);
  while (eol != std::string_view::npos) {
    std::size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view line = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
    std::size_t colon = line.find(':');
    // Also passes over the empty pieces that the closing blank line leaves.
    if (colon == std::string_view::npos) continue;
    out.fields.emplace_back(ascii_lower(trim_ascii(line.substr(0, colon))),
                            std::string(trim_ascii(line.substr(colon + 1))));
  }
  return out;
}

// One line of chunked framing, without its line end.
Outcome<std::string> read_chunked_line(http::Transport& t, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    auto b = read_byte(t, deadline);
    if (!b) return std::unexpected(b.error());
    if (!*b) return std::unexpected(io_failure(make_error_code(http::IoError::truncated)));
    // A bare line feed ends a line too; carriage returns before it are dropped below.
    if (**b == '\n') break;
    if (line.size() + 1 >= MAX_LINE) return std::unexpected(bad_chunked());
    line += **b;
  }
  while (line.ends_with('\r')) line.pop_back();
  return line;
}

// Reads and drops `n` bytes; false when the data ended first.
Outcome<bool> skip(http::Transport& t, std::uint64_t n, Clock::time_point deadline) {
  char buf[16384];
  while (n > 0) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buf));
    // A deadline of time_point::max() means no limit and is passed on as Duration::max().
    // Otherwise the time left is worked out anew for each read, and a deadline already past gives
    // zero rather than a negative wait.
    auto r = t.read(std::span<char>(buf, want), deadline == Clock::time_point::max()
                                                     ? http::Duration::max()
                                                     : std::chrono::duration_cast<http::Duration>(
                                                           std::max(deadline - Clock::now(), Clock::duration::zero())));
    if (!r) return std::unexpected(io_failure(r.error()));
    if (*r == 0) return false;
    n -= *r;
  }
  return true;
}

// Drains a 407's body; true when the connection can carry the next request.
Outcome<bool> drain(http::Transport& t, const ReplyHead& head, Clock::time_point deadline) {
  bool chunked = false;
  for (const auto& v : head.values("transfer-encoding"))
    if (ascii_lower(v).find("chunked") != std::string::npos) chunked = true;
  if (chunked) {
    std::uint64_t total = 0;
    for (;;) {
      auto line = read_chunked_line(t, deadline);
      if (!line) return std::unexpected(line.error());
      std::uint64_t size = 0;
      // The size is hexadecimal and ends at an optional extension: "1a;x=1" means 26 bytes.
      if (!parse_unsigned(trim_ascii(std::string_view(*line).substr(0, line->find(';'))), 16, size))
        return std::unexpected(bad_chunked());
      if (size == 0) {
        // After the zero chunk, trailer lines may follow; the body ends only at the empty line,
        // and stopping earlier would leave bytes in front of the next reply.
        for (;;) {
          auto trailer = read_chunked_line(t, deadline);
          if (!trailer) return std::unexpected(trailer.error());
          if (trailer->empty()) return true;
        }
      }
      // Saturates instead of wrapping, so a huge chunk size cannot bring the total back under the
      // limit. The check comes before the chunk is read.
      total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
      if (total > MAX_DRAIN) return false;
      auto all = skip(t, size, deadline);
      if (!all) return std::unexpected(all.error());
      if (!*all) return std::unexpected(bad_chunked());
      // Each chunk's data is followed by a line end of its own; anything else there means the size
      // and the data disagree.
      auto end = read_chunked_line(t, deadline);
      if (!end) return std::unexpected(end.error());
      if (!end->empty()) return std::unexpected(bad_chunked());
    }
  }
  auto lengths = head.values("content-length");
  std::uint64_t length = 0;
  // A reply without a length counts as not reusable, even if it has no body, since its end cannot
  // be told.
  if (lengths.empty() || !parse_decimal(trim_ascii(lengths.front()), length) || length > MAX_DRAIN)
    return false;
  return skip(t, length, deadline);
}

bool asks_to_close(const ReplyHead& head) {
  for (const char* name : {"connection", "proxy-connection"})
    for (const auto& v : head.values(name))
      if (iequals(trim_ascii(v), "close")) return true;
  return false;
}

// Checked before each dial, so a deadline used up by earlier rounds gives a timeout without a new
// attempt.
Outcome<http::TransportPtr> dial_in_time(const ProxyDialer& dial, Clock::time_point deadline) {
  if (Clock::now() >= deadline) return std::unexpected(Failure{http::FailureKind::Timeout, "proxy connect timed out", 0});
  return dial(deadline);
}

}  // namespace

std::string tunnel_target(const http::Url& target) {
  // Port 0 stands for "not given" and becomes 443. A bare IPv6 host gets brackets, so "::1" gives
  // "[::1]:443" and the port stays distinguishable.
  const std::string port = std::to_string(target.port ? target.port : 443);
  if (target.host.find(':') != std::string::npos && !target.host.starts_with('['))
    return "[" + target.host + "]:" + port;
  return target.host + ":" + port;
}

Outcome<http::TransportPtr> proxy_connect_tunnel(const http::Url& target, const ProxyDialer& dial,
                                                 std::string_view sign_in_host, const TunnelAuth& auth,
                                                 Clock::time_point deadline) {
  const std::string where = tunnel_target(target);
  auto conn = dial_in_time(dial, deadline);
  if (!conn) return conn;
  std::optional<std::string> authorization = auth.basic;
  std::unique_ptr<SspiContext> context;  // released on every way out
  int requests = 0;
  for (;;) {
    // Checked before sending, so at most five CONNECT requests go out, counted across new
    // connections as well.
    if (requests == MAX_REQUESTS) return std::unexpected(proxy_failure("proxy server responded 407 (el sıkışma bitmedi)"));
    std::string request = "CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\nProxy-Connection: Keep-Alive\r\n";
    if (authorization) request += "Proxy-Authorization: " + *authorization + "\r\n";
    request += "\r\n";
    if (auto w = write_all(**conn, request, deadline); !w) return std::unexpected(w.error());
    ++requests;

    auto raw = read_head(**conn, deadline);
    if (!raw) return std::unexpected(raw.error());
    auto head = parse_head(*raw);
    if (!head) return std::unexpected(head.error());
    if (head->status == 200) return conn;
    // Basic credentials already went out with the first request, so a 407 without Windows sign-in
    // is final.
    if (head->status != 407 || !auth.windows)
      return std::unexpected(proxy_failure("proxy server responded " + std::to_string(head->status)));

    // Must come before the next request: an unread body would be taken for the head of the
    // following reply.
    auto keep = drain(**conn, *head, deadline);
    if (!keep) return std::unexpected(keep.error());
    const bool reuse = *keep && !asks_to_close(*head);

    const auto challenges = head->values("proxy-authenticate");
    std::optional<Token> token;
    // The first 407 selects the scheme and creates the context, whose opening token needs no
    // server data. Later rounds stay with that scheme and need a token from the proxy; a challenge
    // without one means that the sign-in was refused.
    if (!context) {
      auto scheme = pick_auth_scheme(challenges);
      if (!scheme) return std::unexpected(proxy_failure("proxy server responded 407"));
      context = sspi_credentials(*scheme, sign_in_host);
      if (!context) return std::unexpected(proxy_failure("Windows kimliği alınamadı"));
      token = sspi_step(*context, std::nullopt);
    } else {
      auto server_token = auth_challenge_token(challenges, context->scheme());
      if (!server_token) return std::unexpected(proxy_failure("proxy server responded 407 (kimlik reddedildi)"));
      token = sspi_step(*context, server_token);
    }
    if (!token) return std::unexpected(proxy_failure("proxy server responded 407 (kimlik reddedildi)"));
    // Replaces whatever was sent before, so each request carries only the newest token.
    authorization = context->scheme() + " " + base64_encode(*token);

    if (!reuse) {
      // The context and the new token carry over to the fresh connection; only the transport is
      // replaced.
      auto fresh = dial_in_time(dial, deadline);
      if (!fresh) return fresh;
      conn = std::move(fresh);
    }
  }
}

ProxyDialer dialer_for(const http::ProxyAddress& proxy, std::stop_token stop) {
  // Proxy and stop token are captured by value, so the dialer does not depend on the caller's
  // objects and can be called again for a redial. For an https proxy the TLS session is with the
  // proxy itself, below the CONNECT exchange.
  return [proxy, stop](Clock::time_point deadline) -> Outcome<http::TransportPtr> {
    auto t = http::tcp_connect(proxy.host, proxy.port, deadline, stop);
    if (!t || ascii_lower(proxy.scheme) != "https") return t;
    return http::tls_connect(std::move(*t), proxy.host, deadline);
  };
}

Outcome<http::TransportPtr> SspiConnectConnector::connect(const http::ConnectDetails& details,
                                                          http::TransportPtr current) const {
  const auto& proxy = details.config.proxy;
  // Takes only https targets through an http proxy that has no user name of its own and matches
  // the site list. Otherwise it hands back what it received, which leaves explicit credentials to
  // ConnectConnector.
  if (current || !sites_ || !proxy || ascii_lower(proxy->scheme) != "http" || !details.target.is_https() ||
      proxy->user || !sspi_site_match(*sites_, proxy->host))
    return current;
  auto tunnel = proxy_connect_tunnel(details.target, dialer_for(*proxy, details.stop), proxy->host, TunnelAuth{std::nullopt, true},
                                     details.deadline);
  if (!tunnel) return tunnel;
  return std::make_unique<TunnelTransport>(std::move(*tunnel));
}

Outcome<http::TransportPtr> ConnectConnector::connect(const http::ConnectDetails& details,
                                                      http::TransportPtr current) const {
  const auto& proxy = details.config.proxy;
  // The target's scheme is not checked, so the order of the connectors matters:
  // PlainProxyConnector has to come earlier, or plain http targets would be tunnelled too, and
  // SspiConnectConnector as well, or it would find a connection already made.
  if (current || !proxy) return current;
  const std::string scheme = ascii_lower(proxy->scheme);
  if (scheme != "http" && scheme != "https") return current;
  TunnelAuth auth;
  if (proxy->user) auth.basic = basic_auth_value(*proxy->user, proxy->password);
  auto tunnel = proxy_connect_tunnel(details.target, dialer_for(*proxy, details.stop), proxy->host, auth, details.deadline);
  if (!tunnel) return tunnel;
  return std::make_unique<TunnelTransport>(std::move(*tunnel));
}

}  // namespace kvd::vekil
