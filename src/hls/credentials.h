#pragma once
// Which addresses of a playlist are fetched. The options each is fetched with come from
// options_for_address (net/fetch.h): the download's secrets stay with its own origin.
#include <string_view>

namespace kvd::hls {

// Only http and https addresses from a playlist are fetched.
bool is_http_url(std::string_view url);

}  // namespace kvd::hls
