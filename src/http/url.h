#pragma once
// The parts of an absolute http or https address the client needs to connect and to
// write a request line. User information is dropped: it is never sent.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kvd::http {

struct Url {
  std::string scheme;  // lower case: "http" or "https"
  std::string host;    // lower case, IDN in ASCII form; IPv6 without brackets
  std::uint16_t port = 0;
  bool explicit_port = false;  // written in the address and not the scheme's default
  std::string target;  // path and query, at least "/", no fragment

  bool is_https() const { return scheme == "https"; }
  bool is_ipv6() const { return host.find(':') != std::string::npos; }
  // Host as written in a Host header or an address: brackets around IPv6, port when explicit.
  std::string authority() const;
  // "scheme://authority/target".
  std::string text() const;
  // Same scheme, host and port.
  bool same_origin(const Url& other) const;
};

// The host of an address as the resolver is asked for it: small letters, an international
// name in its ASCII form, an IPv6 literal (written in brackets, given without them) as it
// is. Or why no name server could answer for it, the description err.bad_url carries: a
// byte no host name holds, an empty label, a label above 63 bytes, a name above 253.
std::expected<std::string, std::string> usable_host(std::string_view host, bool bracketed);

// Parses an absolute http/https address; err.bad_url with a description of what is wrong.
Result<Url> parse_url(std::string_view text);

// Resolves a Location value against the address it came from, by the project's
// resolution rules; only an http or https result is usable.
Result<Url> resolve_location(const Url& base, std::string_view location);

}  // namespace kvd::http
