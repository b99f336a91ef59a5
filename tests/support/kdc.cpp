#include "support/kdc.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "support/process.h"

namespace kvd::test {

namespace fs = std::filesystem;

LoopbackKdc::Environment::~Environment() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

void LoopbackKdc::Environment::set(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  ::setenv(name, value.c_str(), 1);
}

void LoopbackKdc::run(const std::vector<std::string>& argv, const char* log) {
  const int status = run_program(argv, dir_.path() / log);
  if (status != 0)
    throw std::runtime_error(argv.at(0) + " exited with " + std::to_string(status) +
                             " (krb5-kdc, krb5-admin-server and krb5-user installed?)\n" + logs());
}

LoopbackKdc::LoopbackKdc() : Peer("kvd-kdc") {
  const fs::path d = dir_.path();
  const std::string realm = REALM;
  // The port is the KDC's alone; the database tools read these files too and ignore it.
  const auto write_configs = [&](std::uint16_t port_number) {
    const std::string port = std::to_string(port_number);
    write_file(d / "krb5.conf",
               "[libdefaults]\n"
               "  default_realm = " + realm + "\n" +
               "  dns_lookup_kdc = false\n"
               "  dns_lookup_realm = false\n"
               // HTTP@127.0.0.1 must stay HTTP/127.0.0.1, not become the reverse name.
               "  dns_canonicalize_hostname = false\n"
               "  rdns = false\n"
               "  udp_preference_limit = 1\n"
               "[realms]\n"
               "  " + realm + " = {\n"
               "    kdc = 127.0.0.1:" + port + "\n" +
               "  }\n"
               "[domain_realm]\n"
               "  127.0.0.1 = " + realm + "\n" +
               "  localhost = " + realm + "\n");
    // TCP only: the start-up check can see it listening, and no UDP port has to be free too.
    write_file(d / "kdc.conf",
               "[kdcdefaults]\n"
               "  kdc_listen = \"\"\n"
               "  kdc_tcp_listen = 127.0.0.1:" + port + "\n" +
               "[realms]\n"
               "  " + realm + " = {\n"
               "    database_name = " + (d / "principal").string() + "\n" +
               "    key_stash_file = " + (d / "stash").string() + "\n" +
               "  }\n"
               "[logging]\n"
               "  kdc = FILE:" + (d / "kdc.log").string() + "\n" +
               "  admin_server = FILE:" + (d / "kadmin.log").string() + "\n" +
               "  default = FILE:" + (d / "krb5.log").string() + "\n");
  };
  write_configs(0);
  env_.set("KRB5_CONFIG", (d / "krb5.conf").string());
  env_.set("KRB5_KDC_PROFILE", (d / "kdc.conf").string());
  env_.set("KRB5CCNAME", "FILE:" + (d / "ccache").string());
  env_.set("KRB5_KTNAME", "FILE:" + (d / "http.keytab").string());
  // No keytab may hand the client a ticket behind our back, and replays are checked here.
  env_.set("KRB5_CLIENT_KTNAME", "FILE:" + (d / "no-client.keytab").string());
  env_.set("KRB5RCACHEDIR", d.string());

  std::random_device random;
  std::string master;
  for (int i = 0; i < 4; ++i) master += std::to_string(random());
  run({"kdb5_util", "create", "-s", "-r", realm, "-P", master}, "kdb5_util.log");
  // The user's key goes into a keytab too: kinit takes it from there, no password typed.
  for (const std::string& query :
       {std::string("addprinc -randkey alice"), std::string("addprinc -randkey HTTP/127.0.0.1"),
        std::string("addprinc -randkey HTTP/localhost"),
        "ktadd -k " + (d / "http.keytab").string() + " HTTP/127.0.0.1 HTTP/localhost",
        "ktadd -k " + (d / "alice.keytab").string() + " alice"})
    run({"kadmin.local", "-r", realm, "-q", query}, "kadmin.local.log");
  start([&](std::uint16_t port) {
    write_configs(port);
    return std::vector<std::string>{"krb5kdc", "-n", "-r", realm, "-P", (d / "kdc.pid").string()};
  });
}

void LoopbackKdc::kinit() {
  run({"kinit", "-k", "-t", (dir_.path() / "alice.keytab").string(), "alice"}, "kinit.log");
}

}  // namespace kvd::test
