#pragma once
// The SOCKS4, SOCKS4a, SOCKS5 and SOCKS5h handshakes, written once for every client
// that reaches a host through a SOCKS proxy (HTTP and FTP), and the connection step.
#include <optional>
#include <string>
#include <string_view>

#include "http/connector.h"

namespace kvd::vekil {

struct SocksProxy {
  enum class Version { v4, v5 } version = Version::v5;
  // Send host names for the proxy to resolve (socks4a, socks5h); else resolve here and
  // send the address (socks4, socks5). Address literals always travel as addresses
  // in SOCKS4 and as given in SOCKS5.
  bool remote_names = true;
  std::string user;
  std::string password;  // SOCKS5 only
};

// The handshake for a proxy scheme ("socks4", "socks4a", "socks5", "socks5h"; "socks"
// is SOCKS5 with names), or nothing for other schemes.
std::optional<SocksProxy> socks_proxy_for(const http::ProxyAddress& proxy);

// Asks the proxy behind `t` for a connection to host:port (IPv6 without brackets).
// Refusals are proxy failures with the texts "SOCKS5", "auth", "SOCKS5 auth",
// "SOCKS5 <code>", "SOCKS4 <code>" or the host; an early end of data is an I/O failure.
http::Outcome<void> socks_handshake(http::Transport& t, const SocksProxy& proxy, std::string_view host,
                                    std::uint16_t port, http::Clock::time_point deadline);

// First step of the chain: with a SOCKS proxy configured, every target goes through it.
class SocksConnector final : public http::Connector {
 public:
  http::Outcome<http::TransportPtr> connect(const http::ConnectDetails& details,
                                            http::TransportPtr current) const override;
  std::string_view name() const override { return "socks"; }
};

}  // namespace kvd::vekil
