#pragma once
// FTP servers for the tests, on 127.0.0.1 with free ports and temp folders.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/files.h"

namespace kvd::test {

enum class VsftpdTls { None, Explicit, Implicit };

// vsftpd serving an anonymous root folder (files readable by its ftp user).
class Vsftpd {
 public:
  explicit Vsftpd(VsftpdTls tls = VsftpdTls::None, int max_clients = 0);
  ~Vsftpd();
  Vsftpd(const Vsftpd&) = delete;
  Vsftpd& operator=(const Vsftpd&) = delete;

  bool running() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }
  // A file in the served folder, readable by the server.
  void put(const std::string& name, std::string_view content) const;
  std::string url(std::string_view scheme, std::string_view path) const;

 private:
  TempDir dir_{"kvd-vsftpd"};
  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// pyftpdlib with a handler scripted in Python (`handler_body` defines the class
// Handler, deriving from FTPHandler or TLS_FTPHandler); anonymous read access to root().
class PyFtpd {
 public:
  explicit PyFtpd(const std::string& handler_body);
  ~PyFtpd();
  PyFtpd(const PyFtpd&) = delete;
  PyFtpd& operator=(const PyFtpd&) = delete;

  bool running() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }
  void put(const std::string& name, std::string_view content) const;
  std::string url(std::string_view path) const;

 private:
  TempDir dir_{"kvd-pyftpd"};
  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kvd::test
