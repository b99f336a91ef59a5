// FTP addresses, the control connection (direct or through a proxy) and TLS.
#include <algorithm>
#include <cerrno>

#include "base/address.h"
#include "base/names.h"
#include "base/text.h"
#include "ftp/ftp.h"
#include "http/url.h"
#include "sspi/sspi.h"
#include "vekil/proxy_address.h"
#include "vekil/socks.h"

namespace kvd {

namespace {

// Turns an FTP address into a logged-in control connection. parse_ftp_url checks the text and
// splits it into host, port, login and path; ftp_connect then asks which proxy applies, and either
// tunnels through it or tries the server's resolved addresses in turn. The open transport goes to
// ftp_login, which does any TLS and the login. ftp_proxy_tunnel and ftp_tls_handshake also serve
// the data connections, so they know nothing of the control conversation. No state is kept here
// between calls: what must last travels in the returned FtpSession.
constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(20);
// For SOCKS this is one deadline over the whole handshake; for CONNECT it is passed afresh to the
// write and to each read.
constexpr auto PROXY_HANDSHAKE_TIMEOUT = std::chrono::seconds(30);

// Percent-decoding can produce these: "%0D%0A" becomes a real line end, which would split one FTP
// command into two. The check therefore has to run on the decoded text.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::optional<std::uint16_t> parse_port(std::string_view text) { return ftp_port_number(text); }

struct UserInfo {
  std::string user;
  std::string password;
};

// Splits before decoding, so an encoded colon stays inside its part: "a%3Ab:c" gives user "a:b"
// and password "c". Only the first plain colon separates, and later ones belong to the password.
UserInfo split_user_info(std::string_view info) {
  std::size_t colon = info.find(':');
  if (colon == std::string_view::npos) return {percent_decode(info), ""};
  return {percent_decode(info.substr(0, colon)), percent_decode(info.substr(colon + 1))};
}

Error socket_error(const http::Failure& failure) { return map_http_error(failure); }

Error transport_error(std::error_code ec) { return ftp_io_error(ec); }

Result<http::TransportPtr> connect_one(const http::SocketAddress& address, std::stop_token stop) {
  // A list of one, so that the caller knows which address answered; ftp_connect records it as the
  // peer for the data connections. Each address gets its own 20 seconds.
  auto t = http::tcp_connect(std::vector<http::SocketAddress>{address}, http::Clock::now() + CONNECT_TIMEOUT,
                             std::move(stop));
  if (!t) return fail(socket_error(t.error()));
  return std::move(*t);
}

Status write_text(http::Transport& t, std::string_view text, http::Duration timeout) {
  auto w = t.write_all(std::span<const char>(text.data(), text.size()), timeout);
  if (!w) return fail(transport_error(w.error()));
  return {};
}

// Asks an HTTP proxy for a tunnel and returns once the blank line after its answer has been read.
// From then on the transport carries the FTP server's own bytes.
Status connect_handshake(http::Transport& t, const UserInfo& auth, std::string_view host, std::uint16_t port) {
  // A colon in the host means an IPv6 address, which needs brackets to keep it apart from the
  // port: "::1" and 21 give "[::1]:21".
  std::string target = host.find(':') != std::string_view::npos
                           ? "[" + std::string(host) + "]:" + std::to_string(port)
                           : std::string(host) + ":" + std::to_string(port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  // The user name decides whether credentials are sent; a password without one is left out.
  if (!auth.user.empty())
    request += "Proxy-Authorization: Basic " + base64_encode(auth.user + ":" + auth.password) + "\r\n";
  request += "\r\n";
  if (auto w = write_text(t, request, PROXY_HANDSHAKE_TIMEOUT); !w) return w;
  std::string head;
  // One byte at a time: nothing after the head belongs to us.
  while (!head.ends_with("\r\n\r\n")) {
    // Bounds the memory used for a proxy that never ends its head.
    if (head.size() >= 16384) return fail_key("err.proxy", {"CONNECT"});
    char c;
    auto n = t.read(std::span<char>(&c, 1), PROXY_HANDSHAKE_TIMEOUT);
    if (!n) return fail(transport_error(n.error()));
    // The proxy closed before its head was complete, which is reported as a reset connection.
    if (*n == 0) return fail(transport_error(std::error_code(ECONNRESET, std::system_category())));
    head += c;
  }
  // Takes the second word of the status line: in "HTTP/1.1 200 OK" the first blank is at 8 and the
  // next word starts at 9, giving "200". With no second word the status stays empty and is refused
  // below.
  std::size_t a = head.find_first_of(" \t\r\n");
  std::string status;
  if (a != std::string::npos) {
    std::size_t b = head.find_first_not_of(" \t\r\n", a);
    if (b != std::string::npos) status = head.substr(b, head.find_first_of(" \t\r\n", b) - b);
  }
  if (status != "200") return fail_key("err.proxy", {"CONNECT " + status});
  return {};
}

// The session's data connections watch the stop its control connection watches.
Result<FtpSession> watching(Result<FtpSession> session, std::stop_token stop) {
  if (session) session->stop = std::move(stop);
  return session;
}

}  // namespace

std::optional<std::uint16_t> ftp_port_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // At most six digits keep the value under 1000000, so the 32-bit sum below cannot overflow.
  // Leading zeros count towards the six: "000021" is 21.
  if (text.empty() || text.size() > 6) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Operating system codes keep their number on the way to map_http_error; the transport's own codes
// for a cut stream and a stop get their own errors, and the rest show only their message.
Error ftp_io_error(std::error_code ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return map_http_error(http::Failure{http::FailureKind::Io, ec.message(), ec.value()});
  if (ec == http::IoError::truncated) return Error::keyed("err.closed_early");
  if (ec == http::IoError::cancelled) return Error::cancelled();
  return Error::keyed("err.net", {ec.message()});
}

std::string ftp_anonymous_password() {
  // Built here rather than kept as one literal: servers only check its e-mail form.
  std::string name = "kvd";
  return name + "@" + "kvd.tr";
}

Result<FtpUrl> parse_ftp_url(std::string_view address) {
  auto bad = [&] { return fail_key("err.ftp_url", {address_for_display(address)}); };
  auto scheme = ftp_scheme(address);
  if (!scheme) return bad();
  FtpUrl url;
  url.tls = scheme->tls;
  // Explicit TLS starts as a plain connection and so shares port 21. A port in the address
  // replaces this default.
  url.port = url.tls == FtpTlsMode::Implicit ? 990 : 21;
  std::string_view rest = address.substr(scheme->prefix_length);
  // Done before the slash is looked for, so a "#" meant as part of a login or path has to be
  // written as %23.
  rest = rest.substr(0, rest.find('#'));
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view raw_path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  // Elsewhere an address's authority ends at a "?" (split_address): a login picked for
  // the host before it must not go to a host after it.
  if (authority.find('?') != std::string_view::npos) return bad();
  std::string_view host_part = authority;
  // The last "@" ends the login, so a password may hold a plain one: "u:p@x@host" gives password
  // "p@x".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    auto info = split_user_info(authority.substr(0, at));
    url.user = std::move(info.user);
    url.password = std::move(info.password);
    host_part = authority.substr(at + 1);
  } else {
    url.user = "anonymous";
    url.password = ftp_anonymous_password();
  }
  // An IPv6 address has colons of its own, so a port is looked for only behind the closing
  // bracket.
  if (host_part.starts_with('[')) {
    std::size_t close = host_part.find(']');
    if (close == std::string_view::npos) return bad();
    url.host = std::string(host_part.substr(1, close - 1));
    if (close + 1 < host_part.size() && host_part[close + 1] == ':') {
      auto port = parse_port(host_part.substr(close + 2));
      if (!port) return bad();
      url.port = *port;
    }
  } else if (std::size_t colon = host_part.rfind(':'); colon != std::string_view::npos) {
    // A colon with nothing after it is refused too, as ftp_port_number takes no empty text.
    auto port = parse_port(host_part.substr(colon + 1));
    if (!port) return bad();
    url.port = *port;
    url.host = std::string(host_part.substr(0, colon));
  } else {
    url.host = std::string(host_part);
  }
  if (url.host.empty()) return bad();
  // The suffix is cut before decoding, so a file name can hold a semicolon as %3B. An address
  // without a path gives "/".
  url.path = "/" + percent_decode(raw_path.substr(0, raw_path.find(';')));
  // These texts go into commands on the control connection.
  if (has_line_break(url.host) || has_line_break(url.user) || has_line_break(url.password) ||
      has_line_break(url.path))
    return bad();
  // A host no name server can answer for is never asked for: that would look like a lost network.
  auto usable = http::usable_host(url.host, host_part.starts_with('['));
  if (!usable) return fail_key("err.bad_url", {usable.error()});
  // The resolver, TLS and a proxy know a name in other letters by its ASCII form only; an
  // ASCII name stays as written.
  if (std::ranges::any_of(url.host, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    url.host = std::move(*usable);
  return url;
}

// Only the proxy's own host is resolved here. The target's name goes as it stands into the CONNECT
// request or the SOCKS handshake.
Result<http::TransportPtr> ftp_proxy_tunnel(std::string_view proxy, std::string_view host, std::uint16_t port,
                                            std::stop_token stop) {
  auto address = vekil::parse_proxy(proxy);
  if (!address) return fail(address.error());
  // Stays empty for "http", which is how the handshake step below chooses CONNECT.
  std::optional<vekil::SocksProxy> socks;
  const std::string& scheme = address->scheme;
  const std::string user = address->user.value_or("");
  if (scheme == "socks" || scheme == "socks5" || scheme == "socks5h") {
    socks = vekil::SocksProxy{vekil::SocksProxy::Version::v5, true, user, address->password.value_or("")};
  } else if (scheme == "socks4" || scheme == "socks4a") {
    // SOCKS4 carries a user id but has no field for a password.
    socks = vekil::SocksProxy{vekil::SocksProxy::Version::v4, true, user, ""};
  } else if (scheme != "http") {
    return fail_key("err.ftp_proxy");
  }

  auto addresses = http::resolve(address->host, address->port);
  if (!addresses) return fail(socket_error(addresses.error()));
  if (addresses->empty()) {
    const bool v6 = address->host.find(':') != std::string::npos;
    return fail_key("err.proxy", {(v6 ? "[" + address->host + "]" : address->host) + ":" + std::to_string(address->port)});
  }
  auto t = connect_one(addresses->front(), std::move(stop));
  if (!t) return fail(t.error());
  if (socks) {
    auto done = vekil::socks_handshake(**t, *socks, host, port, http::Clock::now() + PROXY_HANDSHAKE_TIMEOUT);
    if (!done) return fail(socket_error(done.error()));
  } else if (auto done = connect_handshake(**t, UserInfo{user, address->password.value_or("")}, host, port); !done) {
    return fail(done.error());
  }
  return std::move(*t);
}

Result<http::TransportPtr> ftp_tls_handshake(http::TransportPtr connection, std::string_view server_name,
                                             Duration timeout, std::shared_ptr<void> resume) {
  while (server_name.starts_with('[')) server_name.remove_prefix(1);
  while (server_name.ends_with(']')) server_name.remove_suffix(1);
  // Adding a huge timeout to the current time could overflow the clock's count, so a year or more
  // becomes the latest possible time instead.
  auto deadline = timeout >= std::chrono::hours(24 * 365) ? http::Clock::time_point::max() : http::Clock::now() + timeout;
  auto tls = http::tls_connect_plain(std::move(connection), std::string(server_name), deadline,
                                     http::TlsResume{std::move(resume)});
  if (!tls) return fail(socket_error(tls.error()));
  return std::move(*tls);
}

Result<FtpSession> ftp_connect(const FtpUrl& url, const DownloadOptions& options, std::stop_token stop) {
  // The address is rebuilt from host and port alone, so the login and path stay out of the proxy
  // choice. The scheme is "ftp" for the TLS modes as well.
  auto proxy = vekil::choose_proxy("ftp://" + url.host + ":" + std::to_string(url.port) + "/", options.proxy,
                                   options.pac_url);
  if (!proxy) return fail(proxy.error());
  if (*proxy) {
    auto t = ftp_proxy_tunnel((*proxy)->text, url.host, url.port, stop);
    if (!t) return fail(t.error());
    // The empty peer address is never connected to: with a proxy route set, open_data goes through
    // the tunnel instead.
    return watching(ftp_login(std::move(*t), http::SocketAddress{}, url, options.timeout,
                              FtpProxyRoute{url.host, (*proxy)->text}),
                    stop);
  }
  auto addresses = http::resolve(url.host, url.port);
  if (!addresses) return fail(socket_error(addresses.error()));
  if (addresses->empty()) return fail_key("err.ftp_no_server");
  std::optional<Error> last;
  for (const auto& address : *addresses) {
    auto t = connect_one(address, stop);
    if (!t) {
      last = t.error();
      continue;
    }
    // The first address that accepts a connection settles the matter: a failed login is returned,
    // not retried on the next address.
    return watching(ftp_login(std::move(*t), address, url, options.timeout, std::nullopt), stop);
  }
  // Always set here: the list was not empty, and each pass either returned or stored its error.
  return fail(*last);
}

void ftp_close(FtpSession&& session) {
  FtpSession gone = std::move(session);
  gone.control.reset();
}

}  // namespace kvd
