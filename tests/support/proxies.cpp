/*
 * Writes the configuration of a proxy server and runs it as a child on a free loopback port. Each
 * constructor builds the text that does not depend on the port once, then gives Peer::start a
 * callback that writes the file for one port and returns the command. That callback can run
 * several times, so it must write the whole file anew and not add to the shared text.
 * Configuration and logs stay in dir_, from which logs() collects the text for the exception when
 * no attempt comes up.
 */
#include "support/proxies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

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

// The body runs before dir_ is destroyed, so the peer is stopped while its folder is still in
// place.
Peer::~Peer() { stop_program(pid_); }

void Peer::start(const std::function<std::vector<std::string>(std::uint16_t port)>& prepare) {
  std::string program;
  pid_ = start_peer([&] {
    // Set on each attempt, so after a successful start port_ is the port of the attempt that came
    // up.
    port_ = free_port();
    PeerCommand c;
    c.argv = prepare(port_);
    c.listens = {{"127.0.0.1", port_}};
    c.output = dir_.path() / "stdout.log";
    c.log_folder = dir_.path();
    // Kept outside the callback for the error text below; for Dante with a user it is "env", the
    // first word of that command.
    program = c.argv.at(0);
    return c;
  });
  if (pid_ < 0) throw std::runtime_error(program + " did not start:\n" + logs());
}

std::string Peer::logs() const {
  std::string out;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty text instead of an exception that would
  // replace the start failure being reported.
  for (const auto& entry : fs::directory_iterator(dir_.path(), ec))
    if (entry.path().extension() == ".log") out += "== " + entry.path().filename().string() + "\n" + read_file(entry.path());
  return out;
}

Squid::Squid(std::optional<ProxyUser> user) : Peer("kvd-squid") {
  open_folder(dir_.path());
  const fs::path d = dir_.path();
  // Caching is off so that a repeated request goes to the origin server again. The zero shutdown
  // lifetime makes squid end at once on SIGTERM; otherwise it would wait for open connections, and
  // stop_program's grace could run out.
  std::string conf = "pid_filename " + (d / "squid.pid").string() + "\n" +
                     "cache_log " + (d / "cache.log").string() + "\n" +
                     "access_log stdio:" + (d / "access.log").string() + "\n" +
                     "coredump_dir " + d.string() + "\n"
                     "cache deny all\n"
                     "pinger_enable off\n"
                     "shutdown_lifetime 0 seconds\n"
                     "cache_effective_user proxy\n"
                     "acl local src 127.0.0.0/8\n";
  if (user) {
    // The output file does not end in .log, so the hash stays out of logs() and of the search for
    // failed binds.
    const std::string hash = run_and_read({"openssl", "passwd", "-apr1", user->password}, d / "passwd.out");
    // openssl ends the hash with a newline; cutting there keeps the entry to one "name:hash" line.
    // The mode set next lets the helper read it after squid has dropped root.
    write_file(d / "passwd", user->name + ":" + std::string(hash.substr(0, hash.find('\n'))) + "\n");
    ::chmod((d / "passwd").c_str(), 0644);
    // Names on one http_access line must all match, so a client has to be on loopback and signed
    // in. squid takes the first rule that matches, which is why the general deny is added last.
    conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + (d / "passwd").string() + "\n" +
            "auth_param basic realm kvd-test\n"
            "acl signed_in proxy_auth REQUIRED\n"
            "http_access allow local signed_in\n";
  } else {
    conf += "http_access allow local\n";
  }
  conf += "http_access deny all\n";
  start([&](std::uint16_t port) {
    write_file(d / "squid.conf", "http_port 127.0.0.1:" + std::to_string(port) + "\n" + conf);
    // -N keeps squid in the foreground, so the PID we started is the server itself and not a
    // parent that exits.
    return std::vector<std::string>{"squid", "-N", "-f", (d / "squid.conf").string()};
  });
}

// The outcome of the first wait is not checked: when fewer than `at_least` lines come, the caller
// gets those there are.
std::vector<std::string> Squid::access_log(std::size_t at_least) const {
  // A tunnel is logged when it closes, a little after the client let go of it.
  eventually([&] { return read_access_log().size() >= at_least; });
  return read_settled([this] { return read_access_log(); }, std::chrono::milliseconds(100), std::chrono::seconds(3));
}

std::vector<std::string> Squid::read_access_log() const {
  std::vector<std::string> out;
  // A log that does not exist yet reads as no lines, which lets access_log poll before the first
  // request.
  std::ifstream in(dir_.path() / "access.log");
  // The start-up check connects and leaves without a request: not a request of the test.
  for (std::string line; std::getline(in, line);)
    if (line.find("error:transaction-end-before-headers") == std::string::npos) out.push_back(line);
  return out;
}

Tinyproxy::Tinyproxy(std::optional<ProxyUser> user) : Peer("kvd-tinyproxy") {
  open_folder(dir_.path());
  const fs::path d = dir_.path();
  std::string conf = "Listen 127.0.0.1\n"
                     "Timeout 30\n"
                     "Allow 127.0.0.1\n"
                     "MaxClients 32\n"
                     "LogLevel Info\n"
                     "LogFile \"" + (d / "tinyproxy.log").string() + "\"\n" +
                     "PidFile \"" + (d / "tinyproxy.pid").string() + "\"\n";
  // Only root can change user. The folder was opened to all above, so nobody can still write the
  // log there.
  if (::geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
  if (user) conf += "BasicAuth " + user->name + " " + user->password + "\n";
  start([&](std::uint16_t port) {
    write_file(d / "tinyproxy.conf", "Port " + std::to_string(port) + "\n" + conf);
    return std::vector<std::string>{"tinyproxy", "-d", "-c", (d / "tinyproxy.conf").string()};
  });
}

Dante::Dante(std::optional<ProxyUser> user) : Peer("kvd-dante") {
  open_folder(dir_.path());
  const fs::path d = dir_.path();
  // With a user, "username" is the only method offered. A SOCKS4 client cannot send a password, so
  // it is refused, as is a SOCKS5 client that offers no sign-in.
  std::string conf = "logoutput: " + (d / "danted.log").string() + "\n" +
                     "external: 127.0.0.1\n"
                     "clientmethod: none\n" +
                     (user ? "socksmethod: username\n" : "socksmethod: none\n");
  if (::geteuid() == 0) conf += "user.privileged: root\nuser.unprivileged: nobody\n";
  // dante applies the client rule to the TCP connection and the socks rule to the request inside
  // it; a request needs both to pass.
  conf += "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
          "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
  std::vector<std::string> argv;
  if (user) {
    // dante checks the password against the user database (getpwnam, getspnam); nss_wrapper
    // gives it a private one, so the machine's accounts stay untouched.
    const std::string hash = run_and_read({"openssl", "passwd", "-6", user->password}, d / "passwd.out");
    // These files replace the machine's database for danted, so they must also list root and
    // nobody, which the configuration names when run as root. The "x" sends the password lookup to
    // the shadow file.
    write_file(d / "passwd", "root:x:0:0:root:/root:/bin/sh\n"
                             "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n" +
                             user->name + ":x:64000:64000::/nonexistent:/usr/sbin/nologin\n");
    write_file(d / "group", "root:x:0:\nnogroup:x:65534:\n" + user->name + ":x:64000:\n");
    write_file(d / "shadow", user->name + ":" + hash.substr(0, hash.find('\n')) + ":19000:0:99999:7:::\n");
    // env sets the variables for danted alone and then becomes danted, so the preload does not
    // touch the test and our PID is still the server's.
    argv = {"env", "LD_PRELOAD=libnss_wrapper.so", "NSS_WRAPPER_PASSWD=" + (d / "passwd").string(),
            "NSS_WRAPPER_GROUP=" + (d / "group").string(), "NSS_WRAPPER_SHADOW=" + (d / "shadow").string()};
  }
  argv.insert(argv.end(), {"danted", "-f", (d / "danted.conf").string(), "-p", (d / "danted.pid").string()});
  start([&](std::uint16_t port) {
    write_file(d / "danted.conf", "internal: 127.0.0.1 port = " + std::to_string(port) + "\n" + conf);
    return argv;
  });
}

// The folder is not opened to other users here, since the configuration names no user to change
// to.
Stunnel::Stunnel(std::uint16_t backend_port) : Peer("kvd-stunnel") {
  const fs::path d = dir_.path();
  const auto& cert = TestCa::shared_server();
  start([&](std::uint16_t port) {
    // Lines before [proxy] hold for the whole process and those after it for this one service, so
    // their order matters.
    write_file(d / "stunnel.conf", "foreground = yes\n"
                                   "pid = " + (d / "stunnel.pid").string() + "\n" +
                                   "output = " + (d / "stunnel.log").string() + "\n" +
                                   "[proxy]\n"
                                   "accept = 127.0.0.1:" + std::to_string(port) + "\n" +
                                   "connect = 127.0.0.1:" + std::to_string(backend_port) + "\n" +
                                   "cert = " + cert.cert.string() + "\n" +
                                   "key = " + cert.key.string() + "\n");
    return std::vector<std::string>{"stunnel4", (d / "stunnel.conf").string()};
  });
}

}  // namespace kvd::test
