#pragma once
// The steps that make one new connection, run in a fixed order for every connection the
// client opens. A step may produce a transport, pass on the one an earlier step made
// (possibly wrapped, as TLS does), or produce nothing so a later step acts.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

#include "http/failure.h"
#include "http/transport.h"
#include "http/url.h"

namespace kvd::http {

template <class T>
using Outcome = std::expected<T, Failure>;

// A proxy as the agent was configured with it. Scheme in lower case.
struct ProxyAddress {
  std::string scheme;  // "http", "https", "socks4", "socks4a", "socks5", "socks5h"
  std::string host;    // as written, brackets removed
  std::uint16_t port = 0;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

struct ClientConfig;

struct ConnectDetails {
  const Url& target;
  const ClientConfig& config;
  Clock::time_point deadline;  // the end of this connection attempt
  std::stop_token stop = {};   // a stop ends the attempt in whatever step it waits

  Duration time_left() const;
};

class Connector {
 public:
  virtual ~Connector() = default;
  // `current` is what earlier steps produced (may be empty). Give it back unchanged to
  // pass, a new or wrapped transport to take over, or a Failure to end the attempt.
  virtual Outcome<TransportPtr> connect(const ConnectDetails& details, TransportPtr current) const = 0;
  virtual std::string_view name() const = 0;
};

class ConnectorChain {
 public:
  ConnectorChain() = default;
  explicit ConnectorChain(std::vector<std::unique_ptr<Connector>> steps) : steps_(std::move(steps)) {}
  ConnectorChain& add(std::unique_ptr<Connector> step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  // Runs every step in order; a failure of any step ends the attempt.
  Outcome<TransportPtr> connect(const ConnectDetails& details) const;
  std::size_t size() const { return steps_.size(); }

 private:
  std::vector<std::unique_ptr<Connector>> steps_;
};

// The usual tail of every chain: a direct TCP connection when nothing earlier made one,
// then TLS when the target is https and the connection is not TLS yet.
class TcpConnector final : public Connector {
 public:
  Outcome<TransportPtr> connect(const ConnectDetails& details, TransportPtr current) const override;
  std::string_view name() const override { return "tcp"; }
};

class TlsConnector final : public Connector {
 public:
  Outcome<TransportPtr> connect(const ConnectDetails& details, TransportPtr current) const override;
  std::string_view name() const override { return "tls"; }
};

// Name resolution and TCP connects, for steps that reach a proxy themselves.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};
Outcome<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port);
// Tries each address in turn until `deadline`; the last failure wins. A stop on `stop`
// ends the attempt with FailureKind::Cancelled, and the transport made watches `stop`.
Outcome<TransportPtr> tcp_connect(const std::vector<SocketAddress>& addresses, Clock::time_point deadline,
                                  std::stop_token stop = {});
// Resolve and connect in one.
Outcome<TransportPtr> tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                                  std::stop_token stop = {});
// Takes over a connected stream socket (tests use socket pairs).
TransportPtr transport_from_socket(int fd);

// TLS over any transport, checked against the system's trust store and `host`
// (a name or an IP literal). The handshake must end by `deadline`.
Outcome<TransportPtr> tls_connect(TransportPtr inner, const std::string& host, Clock::time_point deadline);

// For protocols other than HTTP: no ALPN offer, and optionally resuming an earlier
// connection's session (FTP servers demand that of data connections).
struct TlsResume {
  std::shared_ptr<void> session;  // from tls_session(); empty for a fresh handshake
};
Outcome<TransportPtr> tls_connect_plain(TransportPtr inner, const std::string& host, Clock::time_point deadline,
                                        const TlsResume& resume);
// The session of a TLS transport made here, for a later tls_connect_plain; empty otherwise.
std::shared_ptr<void> tls_session(Transport& transport);

// Tests: trust this CA file as well as the system's store (for later handshakes).
bool trust_extra_ca_file(const std::string& path);

}  // namespace kvd::http
