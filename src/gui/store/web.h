#pragma once
// Address and host tests of the settings' site rules and logins.
#include <string>
#include <string_view>

namespace kvd::store {

// Both lower-cased; "*" stands for any run of characters; without "*" the two are equal.
bool host_matches_pattern(std::string_view pattern, std::string_view host);

// The host of an address in lower case, without user information and port.
std::string url_host(std::string_view address);

// Longer than 10 bytes, http:// or https:// (exact case) or an FTP scheme (any case),
// no white space.
bool is_url(std::string_view text);

}  // namespace kvd::store
