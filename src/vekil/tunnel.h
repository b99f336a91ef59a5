#pragma once
// HTTP CONNECT tunnels through a proxy: with Basic credentials, or answering the
// proxy's 407 with Negotiate or NTLM tokens of the logged-on user.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/connector.h"

namespace kvd::vekil {

struct TunnelAuth {
  std::optional<std::string> basic;  // a whole Proxy-Authorization value, sent from the start
  bool windows = false;              // answer 407 with integrated sign-in
};

// Makes a new connection to the proxy (TCP, with TLS over it for an https proxy).
using ProxyDialer = std::function<http::Outcome<http::TransportPtr>(http::Clock::time_point deadline)>;

// "host:port" of the tunnel, IPv6 hosts in brackets.
std::string tunnel_target(const http::Url& target);

// Opens the tunnel; on success nothing after the 200 reply head has been read.
// `sign_in_host` names the proxy for the security context ("HTTP@host").
http::Outcome<http::TransportPtr> proxy_connect_tunnel(const http::Url& target, const ProxyDialer& dial,
                                                       std::string_view sign_in_host, const TunnelAuth& auth,
                                                       http::Clock::time_point deadline);

// A tunnel's connection: forwards everything and is never TLS itself, so the TLS step
// lays the target's TLS over it.
class TunnelTransport final : public http::TransportFilter {
 public:
  using TransportFilter::TransportFilter;
  bool is_tls() const override { return false; }
  std::string describe() const override { return "TunnelTransport(" + inner().describe() + ")"; }
};

// Opens a connection to the configured proxy (TLS to it for https), watching `stop`.
ProxyDialer dialer_for(const http::ProxyAddress& proxy, std::stop_token stop = {});

// https targets through an http proxy in the sign-in site list, when the proxy address
// has no user name.
class SspiConnectConnector final : public http::Connector {
 public:
  explicit SspiConnectConnector(std::optional<std::string> sites) : sites_(std::move(sites)) {}
  http::Outcome<http::TransportPtr> connect(const http::ConnectDetails& details,
                                            http::TransportPtr current) const override;
  std::string_view name() const override { return "sspi-connect"; }

 private:
  std::optional<std::string> sites_;
};

// Everything else through an http or https proxy that no earlier step took, with Basic
// credentials when the proxy address has a user name.
class ConnectConnector final : public http::Connector {
 public:
  http::Outcome<http::TransportPtr> connect(const http::ConnectDetails& details,
                                            http::TransportPtr current) const override;
  std::string_view name() const override { return "connect"; }
};

}  // namespace kvd::vekil
