/*
 * Makes certificates by running the openssl tool and hands back the paths of the files it wrote.
 * The constructor creates a self-signed CA; issue() then makes a key and a request for each
 * certificate and signs it with that CA. A failed step throws with the tool's output. The shared
 * CA and server certificate are built on first use and then serve the whole process.
 */
#include "support/pki.h"

#include <arpa/inet.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/files.h"
#include "support/process.h"

namespace kvd::test {

namespace fs = std::filesystem;

namespace {

// The log is appended to, so the message also holds the output of earlier runs in the same folder.
void openssl(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (run_program(argv, log) != 0)
    throw std::runtime_error("openssl " + args.at(0) + " failed: " + read_file(log));
}

bool is_ipv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// P-256 keys: made in milliseconds, unlike RSA.
const std::vector<std::string> NEW_KEY{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

}  // namespace

TestCa::TestCa(fs::path dir, std::string name)
    : dir_(std::move(dir)), ca_cert_(dir_ / "ca.pem"), ca_key_(dir_ / "ca.key") {
  std::vector<std::string> args{"req", "-x509"};
  args.insert(args.end(), NEW_KEY.begin(), NEW_KEY.end());
  args.insert(args.end(), {"-keyout", ca_key_.string(), "-out", ca_cert_.string(), "-days", "30",
                           "-subj", "/CN=" + name,
                           "-addext", "basicConstraints=critical,CA:TRUE",
                           "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  openssl(args, dir_ / "openssl.log");
}

TestCa::Issued TestCa::issue(const std::string& stem, const std::vector<std::string>& names) const {
  if (names.empty()) throw std::invalid_argument("a certificate needs a name");
  Issued out{dir_ / (stem + ".pem"), dir_ / (stem + ".key")};
  const fs::path csr = dir_ / (stem + ".csr");
  const fs::path ext = dir_ / (stem + ".ext");
  std::string san;
  for (const auto& n : names) san += (san.empty() ? "" : ",") + std::string(is_ipv4(n) ? "IP:" : "DNS:") + n;
  write_file(ext, "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=" + san + "\n");
  std::vector<std::string> req{"req", "-new"};
  req.insert(req.end(), NEW_KEY.begin(), NEW_KEY.end());
  req.insert(req.end(), {"-keyout", out.key.string(), "-out", csr.string(), "-subj", "/CN=" + names.front()});
  openssl(req, dir_ / "openssl.log");
  openssl({"x509", "-req", "-in", csr.string(), "-CA", ca_cert_.string(), "-CAkey", ca_key_.string(),
           "-CAcreateserial", "-out", out.cert.string(), "-days", "30", "-extfile", ext.string()},
          dir_ / "openssl.log");
  return out;
}

namespace {
// The order of the members matters: the CA writes into dir and signs server, and dir is destroyed
// last.
struct SharedPki {
  TempDir dir{"kvd-pki"};
  TestCa ca{dir.path()};
  TestCa::Issued server = ca.issue("server", {"127.0.0.1", "localhost"});
};

SharedPki& shared_pki() {
  static std::once_flag once;
  static std::unique_ptr<SharedPki> pki;
  // If making the files throws, the flag stays unset and the next caller tries again.
  std::call_once(once, [] { pki = std::make_unique<SharedPki>(); });
  return *pki;
}
}  // namespace

const TestCa& TestCa::shared() { return shared_pki().ca; }
const TestCa::Issued& TestCa::shared_server() { return shared_pki().server; }

}  // namespace kvd::test
