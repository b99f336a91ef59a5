/*
 * Turns address text into the checked parts a connection needs, or into an err.bad_url failure
 * that says what is wrong. parse_url checks the scheme and cuts out the path itself, takes host
 * and port from split_address, has usable_host normalise the host, and percent-encodes the path
 * and query last. resolve_location writes its base back to text, lets resolve_url combine it with
 * the Location value and sends the result through parse_url, so a redirect meets the same checks
 * as a first address.
 */
#include "http/url.h"

#include "adres/resolve.h"
#include "base/address.h"

#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace kvd::http {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The scheme of an absolute reference, or empty when `s` has none.
std::string_view scheme_of(std::string_view s) {
  // Dots are legal in a scheme, so example.com:80/x gives the scheme "example.com", which
  // parse_url then refuses as not allowed. A slash before the colon, as in /a:b, means there is no
  // scheme.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return {};
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return s.substr(0, i);
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Bytes that may not appear in a request line are sent percent-encoded.
std::string encode_target(std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // A line break becomes %0D%0A and so cannot end the request line early. The byte C3 gives 12
    // and 3, hence %C3. The percent sign itself passes, so escapes already in the address are not
    // encoded twice.
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// What a name server can hold in a host name: letters, digits, "-" and "_" (which some
// real names carry), between dots.
bool host_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// The client's own English description goes in as the argument.
std::unexpected<Error> bad_url(std::string text) { return fail_key("err.bad_url", {std::move(text)}); }

std::expected<std::string, std::string> ascii_host(std::string_view host) {
  // The IDN conversion reads up to a NUL: what follows one would be dropped unseen.
  if (host.find('\0') != std::string_view::npos) return std::unexpected("invalid character in host name");
  bool ascii = true;
  for (char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii) {
    out = lower(host);
  } else {
    char* converted = nullptr;
    std::string input(host);
    int rc = idn2_to_ascii_8z(input.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    // The transitional rules are only a fallback, because they can name another host: faß.de is
    // xn--fa-hia.de under the first call and fass.de under this one.
    if (rc != IDN2_OK) rc = idn2_to_ascii_8z(input.c_str(), &converted, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
    if (rc != IDN2_OK) return std::unexpected(std::string("invalid international host name: ") + idn2_strerror(rc));
    out = lower(converted);
    idn2_free(converted);
  }
  // Runs on the converted name, so characters that the IDN mapping produced are checked too.
  for (char c : out) {
    if (c != '.' && !host_name_char(c)) return std::unexpected("invalid character in host name");
  }
  // No resolver can answer for such a name: asking would only look like a lost network.
  std::string_view name(out);
  // One final dot marks a fully qualified name. It is left out of the measuring but stays in the
  // result.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.size() > 253) return std::unexpected("host name longer than 253 bytes");
  // The test is <= so that an empty last label is seen. "a.." is measured as "a.": the first label
  // ends at 1, from becomes 2, which equals the size, and the next round finds dot == from. A lone
  // "." fails in the first round the same way.
  for (std::size_t from = 0; from <= name.size();) {
    const std::size_t dot = std::min(name.find('.', from), name.size());
    if (dot == from) return std::unexpected("empty label in host name");
    if (dot - from > 63) return std::unexpected("host name label longer than 63 bytes");
    from = dot + 1;
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> usable_host(std::string_view host, bool bracketed) {
  if (!bracketed) {
    if (host.empty()) return std::unexpected("empty host");
    return ascii_host(host);
  }
  if (host.empty()) return std::unexpected("invalid IPv6 address");
  // Checks the alphabet only, not the shape of the address. A zone such as fe80::1%eth0 is refused
  // for its percent sign.
  for (char c : host) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
      return std::unexpected("invalid IPv6 address");
    }
  }
  return lower(host);
}

std::string Url::authority() const {
  std::string out = is_ipv6() ? "[" + host + "]" : host;
  if (explicit_port) out += ":" + std::to_string(port);
  return out;
}

std::string Url::text() const { return scheme + "://" + authority() + target; }

bool Url::same_origin(const Url& other) const {
  return scheme == other.scheme && host == other.host && port == other.port;
}

Result<Url> parse_url(std::string_view text) {
  text = trim(text);
  std::string_view scheme = scheme_of(text);
  if (scheme.empty()) return bad_url("relative URL without a base");
  Url url;
  url.scheme = lower(scheme);
  if (url.scheme != "http" && url.scheme != "https") return bad_url("URL scheme is not allowed: " + url.scheme);
  std::string_view rest = text.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return bad_url("URL has no host");
  rest.remove_prefix(2);
  std::size_t auth_end = rest.find_first_of("/?#");
  rest = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  // The one reading of an address's parts, shared with whoever picks logins for a host.
  const AddressParts parts = split_address(text);
  std::string_view authority = parts.host_port;
  std::string_view host = parts.host;
  std::string_view port = parts.port;
  const bool bracketed = authority.starts_with('[');
  if (bracketed) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad_url("invalid IPv6 address");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return bad_url("invalid port number");
  }
  auto usable = usable_host(host, bracketed);
  if (!usable) return bad_url(usable.error());
  url.host = std::move(*usable);
  url.port = default_port(url.scheme);
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so "80x" gives 80 with end short of the text and is
    // refused. A number too large for unsigned shows in ec.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535 || value == 0) {
      return bad_url("invalid port number");
    }
    url.port = static_cast<std::uint16_t>(value);
    // https with :443 counts as not explicit, so authority() leaves the port out.
    url.explicit_port = url.port != default_port(url.scheme);
  }
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  url.target = encode_target(rest);
  if (url.target.empty() || url.target[0] != '/') url.target.insert(0, "/");
  return url;
}

Result<Url> resolve_location(const Url& base, std::string_view location) {
  location = trim(location);
  if (location.empty()) return bad_url("empty Location");
  return parse_url(resolve_url(base.text(), location));
}

}  // namespace kvd::http
