#pragma once
// The server side of a Negotiate or NTLM sign-in (GSSAPI with gss-ntlmssp), for test
// servers and proxies that demand integrated sign-in.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvd::test {

// Points gss-ntlmssp at a user file ("DOMAIN:user:password" lines) for the whole
// process, on both sides of the handshake; restores the old value on destruction.
class NtlmUserFile {
 public:
  NtlmUserFile(const std::filesystem::path& file, const std::vector<std::string>& lines);
  ~NtlmUserFile();
  NtlmUserFile(const NtlmUserFile&) = delete;
  NtlmUserFile& operator=(const NtlmUserFile&) = delete;

 private:
  std::optional<std::string> old_;
};

class GssAcceptor {
 public:
  // "Negotiate" (SPNEGO) or "NTLM". Throws when no acceptor credential can be had.
  explicit GssAcceptor(std::string_view scheme);
  ~GssAcceptor();
  GssAcceptor(const GssAcceptor&) = delete;
  GssAcceptor& operator=(const GssAcceptor&) = delete;

  // Takes the client's token; gives the answer token (maybe empty once complete), or
  // nothing when the token was refused.
  std::optional<std::string> step(std::string_view token);
  bool complete() const { return complete_; }
  // "DOMAIN\user" (NTLM) or "user@REALM" (Kerberos) once complete.
  const std::string& user() const { return user_; }
  // The mechanism that did the work, inside SPNEGO too, in dotted form ("1.2.840.113554.1.2.2"
  // is Kerberos) once complete.
  const std::string& mech() const { return mech_; }

 private:
  struct Handles;
  std::unique_ptr<Handles> h_;
  bool complete_ = false;
  std::string user_;
  std::string mech_;
};

}  // namespace kvd::test
