/*
 * Chooses a sign-in scheme, decides which hosts may receive the user's identity, and makes the
 * tokens through GSSAPI. In a handshake sspi_credentials opens the context, sspi_step without
 * input gives the first token, and then auth_challenge_token and sspi_step alternate, one pair per
 * server reply. GssSteps keeps the GSSAPI handles between those steps, so one SspiContext must
 * serve the whole exchange. A provider set for tests replaces GssSteps in handshakes begun
 * afterwards.
 */
#include "sspi/sspi.h"

#include <gssapi/gssapi.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/text.h"

namespace kvd {

namespace {

// The number is the length of the byte string and must agree with it. These objects live as long
// as the program because GssSteps keeps pointers to them; the const_cast is needed since the
// GSSAPI struct holds a non-const pointer.
gss_OID_desc SPNEGO_OID{6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc NTLMSSP_OID{10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

// Without a separator find_first_of gives npos and the whole value is returned. For "Negotiate,
// NTLM" only "Negotiate" is seen.
std::string_view first_word(std::string_view v) { return v.substr(0, v.find_first_of(" ,")); }

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lenient: padding already removed, bits left over at the end dropped.
std::optional<Token> base64_decode(std::string_view text) {
  Token out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    // Each letter adds six bits, and a byte leaves as soon as eight are waiting. "TWE" holds 18
    // bits: it gives "Ma" and the last two are dropped. Older bits shift out at the top of `acc`
    // harmlessly, as only the low ones are read.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// `host` may match `pattern` (both small letters, pattern has a star).
bool star_match(std::string_view host, std::string_view pattern) {
  // Splits the pattern at its stars: "ad*.corp" becomes "ad" and ".corp". One star already makes
  // two pieces, so front() and back() are different elements.
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t star = pattern.find('*', start);
    pieces.push_back(pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  if (!host.starts_with(pieces.front())) return false;
  // The matched prefix is cut off so that no letter counts twice: "ab*ba" does not match "aba",
  // because only "a" is left for "ba".
  std::string_view rest = host.substr(pieces.front().size());
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    // Taking the leftmost place leaves the longest rest for the later pieces, so no other place
    // need be tried. An empty piece from "**" matches at once.
    std::size_t at = rest.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + pieces[i].size());
  }
  return rest.ends_with(pieces.back());
}

}  // namespace

std::optional<std::string> pick_auth_scheme(std::span<const std::string> values) {
  // The scheme is the outer loop, so Negotiate wins even when NTLM is listed first. The result has
  // this fixed spelling whatever the server wrote; sspi_credentials compares it exactly.
  for (const char* scheme : {"Negotiate", "NTLM"})
    for (const auto& v : values)
      if (iequals(first_word(v), scheme)) return std::string(scheme);
  return std::nullopt;
}

bool sspi_site_match(std::string_view sites, std::string_view host_in) {
  std::string_view trimmed = host_in;
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  const std::string host = ascii_lower(trimmed);
  if (host.empty()) return false;
  const std::vector<std::string_view> patterns = split_unicode_space(sites);
  // "intranet" passes; "files.example.com" and the IPv6 address "::1" do not.
  if (patterns.empty()) return host.find_first_of(".:") == std::string::npos;
  for (std::string_view p : patterns) {
    while (p.starts_with("*.")) p.remove_prefix(2);
    // "*.example.com" has by now become "example.com", so it covers the bare domain too. A lone
    // "*." leaves nothing and is skipped, while a lone "*" stays a star pattern that matches every
    // host.
    if (p.empty()) continue;
    const std::string pattern = ascii_lower(p);
    // A pattern without a star matches the host itself or a name below it. The dot check lets
    // "example.com" cover "a.example.com" but not "badexample.com".
    if (pattern.find('*') != std::string::npos) {
      if (star_match(host, pattern)) return true;
    } else if (host == pattern || (host.size() > pattern.size() && host.ends_with(pattern) &&
                                   host[host.size() - pattern.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

std::optional<Token> auth_challenge_token(std::span<const std::string> values, std::string_view scheme) {
  for (const auto& raw : values) {
    std::string_view v = trim_ascii(raw);
    // A bare "NTLM" carries no token and is passed over; if no value has one, answer_sign_in takes
    // the reply as the final answer.
    if (v.size() <= scheme.size() || v[scheme.size()] != ' ' || !iequals(v.substr(0, scheme.size()), scheme))
      continue;
    std::string_view t = trim_ascii(v.substr(scheme.size() + 1));
    while (t.ends_with('=')) t.remove_suffix(1);
    // A value that does not decode does not end the search; a later one may still serve.
    if (auto token = base64_decode(t)) return token;
  }
  return std::nullopt;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The casts to uint8_t keep a negative char from being sign-extended over the neighbouring
    // bits.
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    // Missing input bytes become padding: "M" gives "TQ==".
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

namespace {

// Owns the credential, name and context handles, but not the mechanism. open() must succeed before
// the first step(). A handle still at its GSS_C_NO_ value was never acquired, so destruction also
// works after open() failed halfway.
class GssSteps final : public SecuritySteps {
 public:
  explicit GssSteps(gss_OID mech) : mech_(mech) {}
  ~GssSteps() override {
    OM_uint32 minor = 0;
    if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
    if (target_ != GSS_C_NO_NAME) gss_release_name(&minor, &target_);
    if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
  }

  bool open(const std::string& target) {
    OM_uint32 minor = 0;
    gss_OID_set_desc mechs{1, mech_};
    // GSS_C_NO_NAME asks for the default identity, limited to the one mechanism in `mechs`.
    if (GSS_ERROR(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &cred_, nullptr,
                                   nullptr)))
      return false;
    gss_buffer_desc name{target.size(), const_cast<char*>(target.data())};
    return !GSS_ERROR(gss_import_name(&minor, &name, GSS_C_NT_HOSTBASED_SERVICE, &target_));
  }

  std::optional<Token> step(const std::optional<Token>& input) override {
    if (input && input->size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    gss_buffer_desc in{input ? input->size() : 0, input ? const_cast<char*>(input->data()) : nullptr};
    gss_buffer_desc out{0, nullptr};
    OM_uint32 minor = 0;
    // The first call creates context_ and later ones continue it. A null input buffer marks the
    // opening step.
    OM_uint32 major = gss_init_sec_context(&minor, cred_, &context_, target_, mech_, 0, GSS_C_INDEFINITE,
                                           GSS_C_NO_CHANNEL_BINDINGS, input ? &in : GSS_C_NO_BUFFER, nullptr, &out,
                                           nullptr, nullptr);
    // The output memory belongs to GSSAPI, so it is copied before the release. Both come before
    // the error check so that a failed step frees its buffer too.
    Token token(static_cast<const char*>(out.value), out.length);
    gss_release_buffer(&minor, &out);
    // GSS_S_CONTINUE_NEEDED is not an error, so an unfinished handshake returns its token here as
    // well.
    if (GSS_ERROR(major)) return std::nullopt;
    started_ = true;
    return token;
  }

  bool started() const override { return started_; }

 private:
  gss_OID mech_;
  gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
  gss_name_t target_ = GSS_C_NO_NAME;
  gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
  bool started_ = false;
};

SecurityProvider& test_provider() {
  static SecurityProvider provider;
  return provider;
}

}  // namespace

void set_security_provider_for_tests(SecurityProvider provider) { test_provider() = std::move(provider); }

std::unique_ptr<SspiContext> sspi_credentials(std::string_view scheme, std::string_view host) {
  if (scheme != "Negotiate" && scheme != "NTLM") return nullptr;
  std::string target = "HTTP@" + std::string(host);
  std::unique_ptr<SecuritySteps> steps;
  if (test_provider()) {
    steps = test_provider()(scheme, host);
  } else {
    // A credential for the NTLMSSP mechanism would be ignored by SPNEGO: ask for SPNEGO's.
    auto gss = std::make_unique<GssSteps>(scheme == "Negotiate" ? &SPNEGO_OID : &NTLMSSP_OID);
    // If open() fails, `steps` stays empty and `gss` releases what it had acquired; the caller
    // gets nullptr and answer_sign_in returns the original response.
    if (gss->open(target)) steps = std::move(gss);
  }
  if (!steps) return nullptr;
  return std::make_unique<SspiContext>(std::string(scheme), std::move(target), std::move(steps));
}

std::optional<Token> sspi_step(SspiContext& ctx, const std::optional<Token>& input) {
  auto token = ctx.steps().step(input);
  // An empty token leaves nothing to put in a header, so the exchange ends here just as it does on
  // failure.
  if (!token || token->empty()) return std::nullopt;
  return token;
}

}  // namespace kvd
