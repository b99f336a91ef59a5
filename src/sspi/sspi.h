#pragma once
// Signing in to servers and proxies as the logged-on user, without a password:
// choosing Negotiate or NTLM from a challenge, deciding which hosts may see the user's
// identity, and the security context (GSSAPI: SPNEGO and gss-ntlmssp) that makes the tokens.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvd {

using Token = std::string;  // raw bytes

// "Negotiate" before "NTLM", judged by the first word of each challenge value.
std::optional<std::string> pick_auth_scheme(std::span<const std::string> values);

// Whether the user's identity may be sent to `host`. A blank list allows plain
// local-network names only (no dot, no colon).
bool sspi_site_match(std::string_view sites, std::string_view host);

// The server's token for `scheme` out of the challenge values ("NTLM <base64>").
std::optional<Token> auth_challenge_token(std::span<const std::string> values, std::string_view scheme);

std::string base64_encode(std::string_view bytes);

// The security package behind a handshake: GSSAPI normally, a script in tests.
class SecuritySteps {
 public:
  virtual ~SecuritySteps() = default;
  // The next token (the first one without input); nothing on failure.
  virtual std::optional<Token> step(const std::optional<Token>& input) = 0;
  // Whether a context exists yet (after the first successful step).
  virtual bool started() const = 0;
};

// One handshake's security state; released when it goes.
class SspiContext {
 public:
  SspiContext(std::string scheme, std::string target, std::unique_ptr<SecuritySteps> steps)
      : scheme_(std::move(scheme)), target_(std::move(target)), steps_(std::move(steps)) {}

  const std::string& scheme() const { return scheme_; }
  // "HTTP@host" (the service name form of "HTTP/host").
  const std::string& target_name() const { return target_; }
  bool has_context() const { return steps_->started(); }
  SecuritySteps& steps() { return *steps_; }

 private:
  std::string scheme_;
  std::string target_;
  std::unique_ptr<SecuritySteps> steps_;
};

// The user's default credentials for "Negotiate" or "NTLM"; nothing when there are none.
std::unique_ptr<SspiContext> sspi_credentials(std::string_view scheme, std::string_view host);

// The next token to send: without input the first one, then one per server token.
// Nothing on failure, and for an empty token.
std::optional<Token> sspi_step(SspiContext& context, const std::optional<Token>& input);

// Tests: makes the security steps of later handshakes instead of GSSAPI (for peers that
// never finish); an empty function restores GSSAPI. Not for concurrent use with handshakes.
using SecurityProvider = std::function<std::unique_ptr<SecuritySteps>(std::string_view scheme, std::string_view host)>;
void set_security_provider_for_tests(SecurityProvider provider);

}  // namespace kvd
