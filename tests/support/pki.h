#pragma once
// Certificates for TLS tests, made at test time; nothing secret is committed.
#include <filesystem>
#include <string>
#include <vector>

namespace kvd::test {

// A test CA and the certificates it signs, made with the openssl tool in `dir`.
class TestCa {
 public:
  explicit TestCa(std::filesystem::path dir, std::string name = "Marlune Test CA");
  const std::filesystem::path& ca_file() const { return ca_cert_; }
  struct Issued {
    std::filesystem::path cert;
    std::filesystem::path key;
  };
  // A server certificate whose first name is the subject CN; names that parse as
  // IPv4 addresses become IP SANs, the others DNS SANs.
  Issued issue(const std::string& file_stem, const std::vector<std::string>& names) const;

  // One CA and one certificate for 127.0.0.1 and localhost, made once per process.
  static const TestCa& shared();
  static const Issued& shared_server();

 private:
  std::filesystem::path dir_;
  std::filesystem::path ca_cert_;
  std::filesystem::path ca_key_;
};

}  // namespace kvd::test
