/*
 * Opens connections through a SOCKS proxy: the proxy's scheme is turned into a version and a
 * choice of who resolves names, then the matching handshake runs over a fresh TCP connection. Both
 * handshakes build their requests as raw bytes and read replies by exact length, so that the first
 * byte after the handshake belongs to the target. One deadline is passed to the connection and to
 * the handshake's reads and writes. A refusal or a broken exchange ends in an error, never in a
 * direct connection.
 */
#include "vekil/socks.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "base/text.h"
#include "http/client.h"
#include "vekil/io.h"

namespace kvd::vekil {

namespace {

// High byte first, as SOCKS wants it: 443 is 0x01bb and gives the bytes 01 bb.
std::string port_bytes(std::uint16_t port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

// The address for a proxy that wants one: the literal itself, or a local lookup.
Outcome<std::string> address_bytes(std::string_view host, std::uint16_t port, bool ipv4_only) {
  // The result is 4 bytes for IPv4 or 16 for IPv6, already in network order; socks5 picks its
  // address type from that size. After a lookup the first address of an allowed family is taken,
  // in the order the resolver gave. With ipv4_only set, a host that has only IPv6 addresses is a
  // proxy failure.
  in_addr v4{};
  in6_addr v6{};
  const std::string h(host);
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return std::string(reinterpret_cast<const char*>(&v4), 4);
  if (!ipv4_only && inet_pton(AF_INET6, h.c_str(), &v6) == 1)
    return std::string(reinterpret_cast<const char*>(&v6), 16);
  auto addresses = http::resolve(h, port);
  if (!addresses) return std::unexpected(addresses.error());
  for (const auto& a : *addresses) {
    if (a.storage.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&a.storage);
      return std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
    }
    if (!ipv4_only && a.storage.ss_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(&a.storage);
      return std::string(reinterpret_cast<const char*>(&in->sin6_addr), 16);
    }
  }
  return std::unexpected(proxy_failure(h));
}

bool is_ipv4_literal(std::string_view host) {
  in_addr a{};
  return inet_pton(AF_INET, std::string(host).c_str(), &a) == 1;
}

// The SOCKS4 request is version 4, command 1 (connect), port, four address bytes and the user name
// ended by a zero byte. The password has no place in it.
Outcome<void> socks4(http::Transport& t, const SocksProxy& p, std::string_view host, std::uint16_t port,
                     Clock::time_point deadline) {
  std::string request = std::string("\x04\x01", 2) + port_bytes(port);
  if (is_ipv4_literal(host) || !p.remote_names) {
    auto addr = address_bytes(host, port, true);
    if (!addr) return std::unexpected(addr.error());
    request += *addr + p.user + '\0';
  } else {
    request += std::string("\0\0\0\1", 4) + p.user + '\0' + std::string(host) + '\0';
  }
  if (auto w = write_all(t, request, deadline); !w) return w;
  auto reply = read_exact(t, 8, deadline);
  if (!reply) return std::unexpected(reply.error());
  // Read as unsigned so the comparison with 0x5a (granted) and the printed number are right; a
  // refusal with 0x5b is reported as "SOCKS4 91".
  const auto code = static_cast<unsigned char>((*reply)[1]);
  if (code != 0x5a) return std::unexpected(proxy_failure("SOCKS4 " + std::to_string(code)));
  return {};
}

Outcome<void> socks5(http::Transport& t, const SocksProxy& p, std::string_view host, std::uint16_t port,
                     Clock::time_point deadline) {
  const bool offer_user = !p.user.empty();
  // Offers "no authentication" (0), and "user and password" (2) only when there is a user name to
  // send. The lengths 4 and 3 keep the zero bytes in the strings.
  if (auto w = write_all(t, offer_user ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3), deadline);
      !w)
    return w;
  auto method = read_exact(t, 2, deadline);
  if (!method) return std::unexpected(method.error());
  if ((*method)[0] != 0x05) return std::unexpected(proxy_failure("SOCKS5"));
  if ((*method)[1] == 0x02 && offer_user) {
    // Each length travels in a single byte, so more than 255 would not fit. An empty password is
    // allowed and goes out with length 0.
    if (p.user.size() > 255 || p.password.size() > 255) return std::unexpected(proxy_failure("auth"));
    std::string auth = std::string(1, '\x01') + static_cast<char>(p.user.size()) + p.user +
                       static_cast<char>(p.password.size()) + p.password;
    if (auto w = write_all(t, auth, deadline); !w) return w;
    auto status = read_exact(t, 2, deadline);
    if (!status) return std::unexpected(status.error());
    if ((*status)[1] != 0x00) return std::unexpected(proxy_failure("SOCKS5 auth"));
  } else if ((*method)[1] != 0x00) {
    return std::unexpected(proxy_failure("SOCKS5"));
  }

  std::string request("\x05\x01\x00", 3);
  if (p.remote_names) {
    // The name's length is one byte too. With remote names an address literal is sent in this form
    // as well, as text.
    if (host.size() > 255) return std::unexpected(proxy_failure(std::string(host)));
    request += '\x03';
    request += static_cast<char>(host.size());
    request += host;
  } else {
    auto addr = address_bytes(host, port, false);
    if (!addr) return std::unexpected(addr.error());
    request += addr->size() == 4 ? '\x01' : '\x04';
    request += *addr;
  }
  request += port_bytes(port);
  if (auto w = write_all(t, request, deadline); !w) return w;
  auto head = read_exact(t, 4, deadline);
  if (!head) return std::unexpected(head.error());
  const auto code = static_cast<unsigned char>((*head)[1]);
  if (code != 0x00) return std::unexpected(proxy_failure("SOCKS5 " + std::to_string(code)));
  // The reply ends with the bound address and a two-byte port: 4 + 2 = 6 for IPv4, 16 + 2 = 18 for
  // IPv6, and for a name its length byte plus 2, so 11 gives 13. The values are not used, but they
  // must be read or they would appear as the target's first data.
  std::size_t rest = 0;
  switch ((*head)[3]) {
    case 0x01: rest = 6; break;
    case 0x04: rest = 18; break;
    case 0x03: {
      auto n = read_exact(t, 1, deadline);
      if (!n) return std::unexpected(n.error());
      // Without the unsigned cast a length of 200 could turn negative where char is signed.
      rest = static_cast<unsigned char>((*n)[0]) + 2u;
      break;
    }
    default: return std::unexpected(proxy_failure("SOCKS5"));
  }
  if (auto bound = read_exact(t, rest, deadline); !bound) return std::unexpected(bound.error());
  return {};
}

}  // namespace

std::optional<SocksProxy> socks_proxy_for(const http::ProxyAddress& proxy) {
  const std::string scheme = ascii_lower(proxy.scheme);
  SocksProxy p;
  p.user = proxy.user.value_or("");
  p.password = proxy.password.value_or("");
  if (scheme == "socks4" || scheme == "socks4a") {
    p.version = SocksProxy::Version::v4;
    p.remote_names = scheme == "socks4a";
  } else if (scheme == "socks5" || scheme == "socks5h" || scheme == "socks") {
    p.version = SocksProxy::Version::v5;
    // Plain "socks" counts as SOCKS5 with names resolved by the proxy; only "socks5" resolves
    // here.
    p.remote_names = scheme != "socks5";
  } else {
    return std::nullopt;
  }
  return p;
}

Outcome<void> socks_handshake(http::Transport& t, const SocksProxy& proxy, std::string_view host, std::uint16_t port,
                              Clock::time_point deadline) {
  return proxy.version == SocksProxy::Version::v4 ? socks4(t, proxy, host, port, deadline)
                                                  : socks5(t, proxy, host, port, deadline);
}

Outcome<http::TransportPtr> SocksConnector::connect(const http::ConnectDetails& details,
                                                    http::TransportPtr current) const {
  // An existing connection, or a proxy of another kind, is handed back as it came. The target's
  // scheme plays no part.
  if (current || !details.config.proxy) return current;
  auto socks = socks_proxy_for(*details.config.proxy);
  if (!socks) return current;
  auto t = http::tcp_connect(details.config.proxy->host, details.config.proxy->port, details.deadline,
                             details.stop);
  if (!t) return t;
  if (auto ok = socks_handshake(**t, *socks, details.target.host, details.target.port, details.deadline); !ok)
    return std::unexpected(ok.error());
  return t;
}

}  // namespace kvd::vekil
