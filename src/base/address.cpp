/*
 * Splits addresses into parts and decides where login details may show or travel. The functions
 * that hide, restore or drop a password locate it with find_password, while address_origin and
 * with_login_of rely on split_address. The two end the authority differently, so they can disagree
 * on an address with a "?" or "#" inside its password. Origins are compared in one normalised form
 * before a password or login is carried from one address to another.
 */
#include "base/address.h"

#include <cstdlib>

#include "base/text.h"

namespace kvd {

namespace {

std::size_t authority_begin(std::string_view address) {
  auto scheme_end = address.find("://");
  return scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
}

// Where a password sits: [colon, at) of the user information. For hiding, the user
// information may run up to the first "/": a "?" or "#" typed inside a password must
// not let the rest of it show.
struct Secret {
  std::size_t colon = 0, at = 0;
};

std::optional<Secret> find_password(std::string_view address) {
  const std::size_t begin = authority_begin(address);
  const std::size_t end = std::min(address.find('/', begin), address.size());
  const std::size_t at = address.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < begin) return std::nullopt;
  const std::size_t colon = address.find(':', begin);
  if (colon >= at) return std::nullopt;
  return Secret{colon, at};
}

}  // namespace

AddressParts split_address(std::string_view address) {
  AddressParts parts;
  const std::size_t begin = authority_begin(address);
  if (begin > 0) parts.scheme = address.substr(0, begin - 3);
  std::string_view authority = address.substr(begin);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // An "@" with nothing before it gives user information that is present but empty, which
  // with_login_of tells apart from none at all.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.user_info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  parts.host_port = authority;
  // Colons inside brackets belong to an IPv6 host: "[::1]:8080" gives host "::1" and port "8080".
  // With no closing bracket the rest is the host and the port stays empty.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    parts.host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (close != std::string_view::npos && authority.substr(close + 1).starts_with(':'))
      parts.port = authority.substr(close + 2);
    return parts;
  }
  auto colon = authority.find(':');
  parts.host = authority.substr(0, colon);
  if (colon != std::string_view::npos) parts.port = authority.substr(colon + 1);
  return parts;
}

std::string address_for_display(std::string_view address) {
  auto secret = find_password(address);
  if (!secret) return std::string(address);
  std::string out(address.substr(0, secret->colon));
  out += ":***";
  out += address.substr(secret->at);
  return out;
}

std::string address_from_shown(std::string_view text, std::string_view stored) {
  if (text == stored) return std::string(text);
  if (text == address_for_display(stored)) return std::string(stored);
  // Another part edited (the path, say) with the hidden password left as shown: the
  // password stays, for the same user at the same origin only; a new host never gets it.
  const auto hidden = find_password(text), secret = find_password(stored);
  if (!hidden || !secret || text.substr(hidden->colon, hidden->at - hidden->colon) != ":***") return std::string(text);
  const std::size_t begin = authority_begin(text), stored_begin = authority_begin(stored);
  if (text.substr(begin, hidden->colon - begin) != stored.substr(stored_begin, secret->colon - stored_begin))
    return std::string(text);
  // Comparing origins lets harmless rewrites through, such as adding ":443" to an https address,
  // while another scheme, host or port drops the stored password.
  const std::string origin = address_origin(text);
  if (origin.empty() || origin != address_origin(stored)) return std::string(text);
  std::string out(text.substr(0, hidden->colon));
  out += stored.substr(secret->colon, secret->at - secret->colon);
  out += text.substr(hidden->at);
  return out;
}

std::string address_without_password(std::string_view address) {
  auto secret = find_password(address);
  if (!secret) return std::string(address);
  std::string out(address.substr(0, secret->colon));
  out += address.substr(secret->at);
  return out;
}

std::string address_origin(std::string_view address) {
  const AddressParts parts = split_address(address);
  if (parts.scheme.empty() || parts.host.empty()) return {};
  const std::string scheme = ascii_lower(parts.scheme);
  std::string port(parts.port);
  if (port.empty()) {
    if (scheme == "http") port = "80";
    else if (scheme == "https") port = "443";
    else if (scheme == "ftp") port = "21";
    else if (scheme == "ftps") port = "990";
  }
  const std::string host = ascii_lower(parts.host);
  // split_address took the brackets off, so they are put back to keep the host's colons apart from
  // the port.
  const bool v6 = host.find(':') != std::string::npos;
  return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + port;
}

// The page's login, password included, is added only if the page is https, the link has no user
// information of its own and both share an origin. In other cases the link comes back unchanged.
std::string with_login_of(std::string_view link, std::string_view page) {
  const AddressParts from = split_address(page);
  if (!from.user_info || from.user_info->empty() || ascii_lower(from.scheme) != "https") return std::string(link);
  const AddressParts to = split_address(link);
  const std::string origin = address_origin(page);
  if (to.user_info || origin.empty() || address_origin(link) != origin) return std::string(link);
  const auto at = static_cast<std::size_t>(to.host_port.data() - link.data());
  return std::string(link.substr(0, at)) + std::string(*from.user_info) + "@" + std::string(link.substr(at));
}

bool is_https_or_loopback_url(std::string_view address) {
  if (address.starts_with("https://")) return address.size() > 8;
  if (!address.starts_with("http://")) return false;
  std::string_view authority = address.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority.substr(0, authority.rfind(':'));
  return host == "127.0.0.1" || host == "localhost";
}

// An override that is unset, not valid UTF-8 or refused by the address check falls back silently
// to the built-in address.
std::string service_address(const char* variable, std::string_view builtin) {
  const char* v = std::getenv(variable);
  if (v && valid_utf8(v) && is_https_or_loopback_url(v)) return v;
  return std::string(builtin);
}

}  // namespace kvd
