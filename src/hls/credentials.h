#pragma once
// The download's "authorization" and "cookie" headers belong to the origin of the
// download address and go nowhere else.
#include <string>
#include <string_view>

#include "download/options.h"

namespace kvd::hls {

// "scheme://host[:port]" in small letters, user information dropped, port as written.
std::string url_origin(std::string_view url);

// A copy of the options without the headers that must not leave the origin.
DownloadOptions foreign_options(const DownloadOptions& options);

// The options a request to `url` is sent with, `origin` being the download's.
inline const DownloadOptions& options_for(std::string_view url, std::string_view origin,
                                          const DownloadOptions& full, const DownloadOptions& foreign) {
  return url_origin(url) == origin ? full : foreign;
}

// Only http and https addresses from a playlist are fetched.
bool is_http_url(std::string_view url);

}  // namespace kvd::hls
