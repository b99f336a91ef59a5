#include "ftp/peers.h"

#include <sys/stat.h>

#include <fstream>

#include "support/pki.h"
#include "support/process.h"

namespace kvd::test {

namespace {

void open_up(const std::filesystem::path& p, mode_t mode) { ::chmod(p.c_str(), mode); }

}  // namespace

Vsftpd::Vsftpd(VsftpdTls tls, int max_clients) {
  // vsftpd drops to its ftp user for the session: the folders must be readable by it
  // and, for the chroot, not writable.
  open_up(dir_.path(), 0755);
  root_ = dir_ / "root";
  std::filesystem::create_directory(root_);
  open_up(root_, 0755);
  std::filesystem::create_directory(dir_ / "empty");
  open_up(dir_ / "empty", 0755);
  std::string conf =
      "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\nanon_root=" + root_.string() +
      "\nsecure_chroot_dir=" + (dir_ / "empty").string() +
      "\nseccomp_sandbox=NO\npasv_enable=YES\nport_enable=NO\nxferlog_enable=NO\nmax_per_ip=0\n"
      "vsftpd_log_file=" + (dir_ / "vsftpd.log").string() + "\n";
  if (max_clients > 0) conf += "max_clients=" + std::to_string(max_clients) + "\n";
  if (tls != VsftpdTls::None) {
    const auto& cert = TestCa::shared_server();
    conf += "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
            "require_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file=" + cert.cert.string() +
            "\nrsa_private_key_file=" + cert.key.string() + "\n";
    if (tls == VsftpdTls::Implicit) conf += "implicit_ssl=YES\n";
  }
  pid_ = start_peer([&] {
    port_ = free_port();
    write_file(dir_ / "vsftpd.conf", conf + "listen_port=" + std::to_string(port_) + "\n");
    return PeerCommand{{"/usr/sbin/vsftpd", (dir_ / "vsftpd.conf").string()}, {{"127.0.0.1", port_}}, dir_ / "out.log",
                       dir_.path()};
  });
}

Vsftpd::~Vsftpd() {
  if (pid_ > 0) stop_program(pid_);
}

void Vsftpd::put(const std::string& name, std::string_view content) const {
  write_file(root_ / name, content);
  open_up(root_ / name, 0644);
}

std::string Vsftpd::url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

PyFtpd::PyFtpd(const std::string& handler_body) {
  root_ = dir_ / "root";
  std::filesystem::create_directory(root_);
  const auto& cert = TestCa::shared_server();
  std::string script = R"(import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.WARNING)
)" + handler_body + R"(
auth = DummyAuthorizer()
auth.add_anonymous(sys.argv[1])
auth.add_user("user", "secret", sys.argv[1])
Handler.authorizer = auth
Handler.passive_ports = None
if issubclass(Handler, TLS_FTPHandler):
    Handler.certfile = sys.argv[3]
    Handler.keyfile = sys.argv[4]
server = FTPServer(("127.0.0.1", int(sys.argv[2])), Handler)
server.serve_forever()
)";
  write_file(dir_ / "server.py", script);
  pid_ = start_peer([&] {
    port_ = free_port();
    return PeerCommand{{"/usr/bin/python3", (dir_ / "server.py").string(), root_.string(), std::to_string(port_),
                        cert.cert.string(), cert.key.string()},
                       {{"127.0.0.1", port_}},
                       dir_ / "out.log",
                       dir_.path()};
  });
}

PyFtpd::~PyFtpd() {
  if (pid_ > 0) stop_program(pid_);
}

void PyFtpd::put(const std::string& name, std::string_view content) const { write_file(root_ / name, content); }

std::string PyFtpd::url(std::string_view path) const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

}  // namespace kvd::test
