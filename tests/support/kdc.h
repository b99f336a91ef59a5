#pragma once
// A Kerberos realm of the tests' own: MIT krb5kdc on a free loopback port over a fresh
// database in a temporary folder, for sign-in tests that run the real Kerberos mechanism.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/proxies.h"

namespace kvd::test {

// While it lives, this process and its children use the realm's krb5.conf, a private
// ticket cache (empty until kinit) and the service keytab as the acceptor's keytab; the
// environment before it comes back when it goes. Principals: alice, HTTP/127.0.0.1 and
// HTTP/localhost. Throws with the logs when a step fails (a Kerberos package missing).
class LoopbackKdc final : public Peer {
 public:
  static constexpr const char* REALM = "KVD.TEST";
  LoopbackKdc();

  // alice's ticket-granting ticket into the cache, as her log-on would.
  void kinit();

 private:
  // Restores the variables it set, also when the constructor throws half-way.
  class Environment {
   public:
    Environment() = default;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment();
    void set(const char* name, const std::string& value);

   private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  };

  void run(const std::vector<std::string>& argv, const char* log);
  Environment env_;
};

}  // namespace kvd::test
