#pragma once
// Real nginx for client tests: a config written into a temporary prefix, free ports on
// loopback, `daemon off` as our child, stopped by its PID when the object goes.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pki.h"
#include "support/process.h"

namespace kvd::test {

struct NginxServer {
  std::string host = "127.0.0.1";
  // Lines inside the `server { }` block (locations included). The listen line is ours.
  std::string directives;
  // TLS on this block's port; the certificate is TestCa::shared_server() unless given.
  bool tls = false;
  std::optional<TestCa::Issued> certificate;
  // Another folder to serve; empty: the launcher's own root().
  std::filesystem::path root;
};

struct NginxOptions {
  NginxServer main;
  std::vector<NginxServer> extra;  // more server blocks, each on a port of its own
  std::string http_directives;     // lines in the `http { }` block
  // Write `access.log` with method, target, status, the Range, Cookie, Authorization and
  // Referer headers, the block that answered and the User-Agent (see Nginx::access_log()).
  bool log_headers = true;
};

class Nginx {
 public:
  Nginx();
  explicit Nginx(NginxOptions options);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::uint16_t port() const { return ports_.at(0); }
  // The port and base URL of extra server block `i`.
  std::uint16_t extra_port(std::size_t i) const { return ports_.at(i + 1); }
  std::string url(const std::string& path = "/") const { return server_url(0, path); }
  std::string extra_url(std::size_t i, const std::string& path = "/") const { return server_url(i + 1, path); }
  // The folder served by default; fill it before or after starting.
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& prefix() const { return dir_.path(); }
  // The CA that signed the TLS blocks' certificates.
  const std::filesystem::path& ca_file() const { return TestCa::shared().ca_file(); }

  struct LogLine {
    std::string method, target, status, range, cookie, authorization, referer;
    std::string origin;  // "scheme://address:port" of the block that answered
    std::string user_agent;
  };
  // One line per request answered so far: waits for `at_least` lines (the requests the
  // test knows were answered), then until no more come.
  std::vector<LogLine> access_log(std::size_t at_least = 0) const;
  std::string error_log() const;

  pid_t pid() const { return pid_; }
  void stop();

 private:
  std::string server_url(std::size_t i, const std::string& path) const;
  std::vector<LogLine> read_access_log() const;
  std::string config() const;
  PeerCommand command();

  NginxOptions options_;
  TempDir dir_{"kvd-nginx"};
  std::filesystem::path root_;
  std::vector<std::uint16_t> ports_;
  pid_t pid_ = -1;
};

}  // namespace kvd::test
