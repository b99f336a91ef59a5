#pragma once
// Fetching or posting one small document in a single call, over the HTTP agent.
#include <atomic>
#include <cstdint>
#include <string>
#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "download/options.h"

namespace kvd {

struct FetchedText {
  std::string text;       // the body as UTF-8, invalid sequences replaced by U+FFFD
  std::string final_url;  // after redirects
};

struct FetchedInfo {
  std::string body;
  std::string final_url;
  std::string content_type;  // in small ASCII letters; empty when absent
};

struct PostReply {
  std::uint16_t status = 0;
  std::string text;
};

// A 2xx answer's body, at most 8 MiB. `stop`, when given, ends a request that is still
// connecting or waiting for its answer with Error::cancelled().
Result<FetchedText> http_get_bytes(std::string_view url, const DownloadOptions& options,
                                   std::stop_token stop = {});
// A 2xx answer's body of at most `cap` bytes, with its content type.
Result<FetchedInfo> http_get_info(std::string_view url, const DownloadOptions& options, std::uint64_t cap,
                                  std::stop_token stop = {});
// POSTs `body` with the one header "Content-Type: <content_type>"; any status is
// accepted, the answer is read up to 64 KiB. The options' own headers are not sent.
// A stop requested through `stop` ends a request that is still connecting or waiting
// for its answer with Error::cancelled().
Result<PostReply> http_post(std::string_view url, std::string_view content_type, std::string_view body,
                            const DownloadOptions& options, std::stop_token stop = {});
// http_post with "application/json".
Result<PostReply> http_post_json(std::string_view url, std::string_view body, const DownloadOptions& options);

// The options a request to `to` is sent with, `options` having been given for the address
// `given_for`: the captured Cookie, Authorization and Referer (and a Proxy-Authorization or
// Host set by hand) go only to the same scheme, host and port, by the rule redirects follow.
DownloadOptions options_for_address(std::string_view to, std::string_view given_for, const DownloadOptions& options);

}  // namespace kvd
