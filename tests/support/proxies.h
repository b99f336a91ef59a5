#pragma once
// Real proxies for client tests, each our child on a free loopback port with its
// configuration in a temporary folder: squid, tinyproxy, dante and stunnel.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

namespace kvd::test {

// A started peer: its folder, port and PID; stopped by PID when it goes.
class Peer {
 public:
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer();
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // Everything the peer wrote to its logs so far.
  std::string logs() const;

 protected:
  explicit Peer(std::string_view tag) : dir_(tag) {}
  // Calls `prepare` with a free port to write the configuration and give the command,
  // starts it and waits until it listens there; again on a fresh port when the port turns
  // out taken. Throws with the logs.
  void start(const std::function<std::vector<std::string>(std::uint16_t port)>& prepare);
  TempDir dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

struct ProxyUser {
  std::string name;
  std::string password;
};

// squid on 127.0.0.1: plain requests and CONNECT to any port; with a user, Basic
// authentication through basic_ncsa_auth is required.
class Squid final : public Peer {
 public:
  explicit Squid(std::optional<ProxyUser> user = std::nullopt);
  // Lines of its access log, one per request ("... TCP_MISS/200 ... GET http://..."):
  // waits for `at_least` lines, then until no more come.
  std::vector<std::string> access_log(std::size_t at_least = 0) const;

 private:
  std::vector<std::string> read_access_log() const;
};

// tinyproxy on 127.0.0.1, with BasicAuth when a user is given.
class Tinyproxy final : public Peer {
 public:
  explicit Tinyproxy(std::optional<ProxyUser> user = std::nullopt);
};

// dante (danted) on 127.0.0.1: SOCKS4, SOCKS4a and SOCKS5 without authentication; with a
// user, SOCKS5 only, signed in by user name and password.
class Dante final : public Peer {
 public:
  explicit Dante(std::optional<ProxyUser> user = std::nullopt);
};

// stunnel on 127.0.0.1 in front of another loopback port: TLS with the shared test
// certificate, which turns a plain proxy into an HTTPS proxy.
class Stunnel final : public Peer {
 public:
  explicit Stunnel(std::uint16_t backend_port);
};

}  // namespace kvd::test
