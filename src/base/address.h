#pragma once
// Addresses as text: the parts the clients connect to, and the forms in which an
// address may be shown or stored, without its password.
#include <optional>
#include <string>
#include <string_view>

namespace kvd {

// "scheme://[user information@]host[:port]/..." read the way the HTTP client reads it:
// the authority ends at the first "/", "?" or "#"; the user information is what comes
// before the authority's last "@"; an IPv6 host stands in brackets; the port follows
// the host's first ":". A text without "://" is read as authority and path.
struct AddressParts {
  std::string_view scheme;                    // before "://", empty without one
  std::optional<std::string_view> user_info;  // nothing without an "@"
  std::string_view host_port;                 // the authority after the user information
  std::string_view host;                      // IPv6 without its brackets
  std::string_view port;                      // empty without one
};
AddressParts split_address(std::string_view address);

// The address for every text a person or a log sees: a password in the user
// information becomes "***" ("ftp://u:***@h/f").
std::string address_for_display(std::string_view address);

// What an edited field's text stands for: a text left as address_for_display showed
// `stored` is `stored` itself, password and all; a text that keeps the shown
// "user:***@" of the same user at the same origin keeps the stored password with its
// other edits; any other text is itself.
std::string address_from_shown(std::string_view text, std::string_view stored);

// The address as a resume file keeps and compares it: the password and its ":" are
// dropped ("ftp://u@h/f").
std::string address_without_password(std::string_view address);

// What a credential is given for: "scheme://host:port" with the scheme and host in
// small letters, an IPv6 host in brackets, and the scheme's own port filled in
// (http 80, https 443, ftp 21, ftps 990) so "https://H/" and "https://h:443/x"
// share one. Empty for a text without a scheme or a host.
std::string address_origin(std::string_view address);

// `link` with the user information of `page`, when the page's address has some, the
// link has none and both are https addresses of one origin (address_origin): a login
// written in a page's address goes with the links of its own site, never to another
// host and never over plain http. Any other link comes back as it is.
std::string with_login_of(std::string_view link, std::string_view page);

// The rule for the addresses of the maker's services (updates, crash reports,
// feedback, the server list): "https://" with something after it, or plain
// "http://" only to this machine (host exactly "127.0.0.1" or "localhost", no
// user information). Letter case counts.
bool is_https_or_loopback_url(std::string_view address);

// The address a service is reached at: the environment variable `variable` when it
// is set, UTF-8 and passes is_https_or_loopback_url, else `builtin`. Read anew on
// every call.
std::string service_address(const char* variable, std::string_view builtin);

}  // namespace kvd
