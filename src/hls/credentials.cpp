/*
 * Judges an address by the text before its first `://` alone, ignoring ASCII case; an address
 * without that mark, such as a relative one, is refused.
 */
#include "hls/credentials.h"

#include <string>

namespace kvd::hls {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

bool is_http_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = lower(url.substr(0, sep));
  return scheme == "http" || scheme == "https";
}

}  // namespace kvd::hls
