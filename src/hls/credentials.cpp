#include "hls/credentials.h"

#include <algorithm>

#include "net/fetch.h"

namespace kvd::hls {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

std::string url_origin(std::string_view url) {
  std::string_view scheme, rest = url;
  if (auto sep = url.find("://"); sep != std::string_view::npos) {
    scheme = url.substr(0, sep);
    rest = url.substr(sep + 3);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  return lower(scheme) + "://" + lower(authority);
}

DownloadOptions foreign_options(const DownloadOptions& options) {
  DownloadOptions out = options;
  std::erase_if(out.headers, [](const Header& h) { return !is_forwardable_header(h.first); });
  return out;
}

bool is_http_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = lower(url.substr(0, sep));
  return scheme == "http" || scheme == "https";
}

}  // namespace kvd::hls
