#include "support/proxies.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/pki.h"
#include "support/process.h"

namespace kvd::test {

namespace fs = std::filesystem;

namespace {

std::string run_and_read(const std::vector<std::string>& argv, const fs::path& out) {
  if (run_program(argv, out) != 0) throw std::runtime_error(argv.at(0) + " failed: " + read_file(out));
  return read_file(out);
}

// Peers that drop root for the unprivileged user must still reach their folder.
void open_folder(const fs::path& dir) {
  ::chmod(dir.c_str(), 0777);
}

}  // namespace

Peer::~Peer() { stop_program(pid_); }

void Peer::start(const std::vector<std::string>& argv, std::uint16_t port) {
  port_ = port;
  pid_ = spawn_program(argv, dir_.path() / "stdout.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!wait_for_port("127.0.0.1", port_, std::chrono::milliseconds(50))) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() >= deadline) {
      stop_program(pid_);
      pid_ = -1;
      throw std::runtime_error(argv.at(0) + " did not start:\n" + logs());
    }
  }
}

std::string Peer::logs() const {
  std::string out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_.path(), ec))
    if (entry.path().extension() == ".log") out += "== " + entry.path().filename().string() + "\n" + read_file(entry.path());
  return out;
}

Squid::Squid(std::optional<ProxyUser> user) : Peer("kvd-squid") {
  open_folder(dir_.path());
  const fs::path d = dir_.path();
  const std::uint16_t port = free_port();
  std::string conf = "http_port 127.0.0.1:" + std::to_string(port) + "\n" +
                     "pid_filename " + (d / "squid.pid").string() + "\n" +
                     "cache_log " + (d / "cache.log").string() + "\n" +
                     "access_log stdio:" + (d / "access.log").string() + "\n" +
                     "coredump_dir " + d.string() + "\n"
                     "cache deny all\n"
                     "pinger_enable off\n"
                     "shutdown_lifetime 0 seconds\n"
                     "cache_effective_user proxy\n"
                     "acl local src 127.0.0.0/8\n";
  if (user) {
    const std::string hash = run_and_read({"openssl", "passwd", "-apr1", user->password}, d / "passwd.out");
    write_file(d / "passwd", user->name + ":" + std::string(hash.substr(0, hash.find('\n'))) + "\n");
    ::chmod((d / "passwd").c_str(), 0644);
    conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + (d / "passwd").string() + "\n" +
            "auth_param basic realm kvd-test\n"
            "acl signed_in proxy_auth REQUIRED\n"
            "http_access allow local signed_in\n";
  } else {
    conf += "http_access allow local\n";
  }
  conf += "http_access deny all\n";
  write_file(d / "squid.conf", conf);
  start({"squid", "-N", "-f", (d / "squid.conf").string()}, port);
}

std::vector<std::string> Squid::access_log() const {
  // A tunnel is logged when it closes, a little after the client let go of it.
  return read_settled([this] { return read_access_log(); }, std::chrono::milliseconds(100), std::chrono::seconds(3));
}

std::vector<std::string> Squid::read_access_log() const {
  std::vector<std::string> out;
  std::ifstream in(dir_.path() / "access.log");
  // The start-up check connects and leaves without a request: not a request of the test.
  for (std::string line; std::getline(in, line);)
    if (line.find("error:transaction-end-before-headers") == std::string::npos) out.push_back(line);
  return out;
}

Tinyproxy::Tinyproxy(std::optional<ProxyUser> user) : Peer("kvd-tinyproxy") {
  open_folder(dir_.path());
  const fs::path d = dir_.path();
  const std::uint16_t port = free_port();
  std::string conf = "Port " + std::to_string(port) + "\n" +
                     "Listen 127.0.0.1\n"
                     "Timeout 30\n"
                     "Allow 127.0.0.1\n"
                     "MaxClients 32\n"
                     "LogLevel Info\n"
                     "LogFile \"" + (d / "tinyproxy.log").string() + "\"\n" +
                     "PidFile \"" + (d / "tinyproxy.pid").string() + "\"\n";
  if (::geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
  if (user) conf += "BasicAuth " + user->name + " " + user->password + "\n";
  write_file(d / "tinyproxy.conf", conf);
  start({"tinyproxy", "-d", "-c", (d / "tinyproxy.conf").string()}, port);
}

Dante::Dante(std::optional<ProxyUser> user) : Peer("kvd-dante") {
  open_folder(dir_.path());
  const fs::path d = dir_.path();
  const std::uint16_t port = free_port();
  std::string conf = "logoutput: " + (d / "danted.log").string() + "\n" +
                     "internal: 127.0.0.1 port = " + std::to_string(port) + "\n" +
                     "external: 127.0.0.1\n"
                     "clientmethod: none\n" +
                     (user ? "socksmethod: username\n" : "socksmethod: none\n");
  if (::geteuid() == 0) conf += "user.privileged: root\nuser.unprivileged: nobody\n";
  conf += "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
          "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
  write_file(d / "danted.conf", conf);
  std::vector<std::string> argv;
  if (user) {
    // dante checks the password against the user database (getpwnam, getspnam); nss_wrapper
    // gives it a private one, so the machine's accounts stay untouched.
    const std::string hash = run_and_read({"openssl", "passwd", "-6", user->password}, d / "passwd.out");
    write_file(d / "passwd", "root:x:0:0:root:/root:/bin/sh\n"
                             "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n" +
                             user->name + ":x:64000:64000::/nonexistent:/usr/sbin/nologin\n");
    write_file(d / "group", "root:x:0:\nnogroup:x:65534:\n" + user->name + ":x:64000:\n");
    write_file(d / "shadow", user->name + ":" + hash.substr(0, hash.find('\n')) + ":19000:0:99999:7:::\n");
    argv = {"env", "LD_PRELOAD=libnss_wrapper.so", "NSS_WRAPPER_PASSWD=" + (d / "passwd").string(),
            "NSS_WRAPPER_GROUP=" + (d / "group").string(), "NSS_WRAPPER_SHADOW=" + (d / "shadow").string()};
  }
  argv.insert(argv.end(), {"danted", "-f", (d / "danted.conf").string(), "-p", (d / "danted.pid").string()});
  start(argv, port);
}

Stunnel::Stunnel(std::uint16_t backend_port) : Peer("kvd-stunnel") {
  const fs::path d = dir_.path();
  const std::uint16_t port = free_port();
  const auto& cert = TestCa::shared_server();
  std::string conf = "foreground = yes\n"
                     "pid = " + (d / "stunnel.pid").string() + "\n" +
                     "output = " + (d / "stunnel.log").string() + "\n" +
                     "[proxy]\n"
                     "accept = 127.0.0.1:" + std::to_string(port) + "\n" +
                     "connect = 127.0.0.1:" + std::to_string(backend_port) + "\n" +
                     "cert = " + cert.cert.string() + "\n" +
                     "key = " + cert.key.string() + "\n";
  write_file(d / "stunnel.conf", conf);
  start({"stunnel4", (d / "stunnel.conf").string()}, port);
}

}  // namespace kvd::test
