/*
 * Fetches or posts one small document and returns its body in memory. The two GET functions go
 * through get_ok, which sends with send_request, sign-in included, and turns a status outside 200
 * to 299 into an error. http_post builds its request itself and takes any status. Each request
 * gets a new agent, and each body is read with a limit. options_for_address sends nothing: it
 * prepares the options for a request to another address.
 */
#include "net/fetch.h"

#include <algorithm>
#include <cctype>

#include "base/address.h"
#include "base/text.h"
#include "net/agent.h"

namespace kvd {

namespace {

constexpr std::size_t TEXT_LIMIT = 8 * 1024 * 1024;
constexpr std::size_t POST_REPLY_LIMIT = 64 * 1024;

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Plain digits with an optional leading "+"; anything else, or an overflow, is absent.
std::optional<std::uint64_t> parse_length(std::string_view s) {
  s = trim_ascii(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  // Catches a blank value and a lone "+". Since trimming came before the sign was removed, "+ 5"
  // fails in the loop at the space.
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `value` never wraps. With 1844674407370955161 read so far, a
    // next digit 5 just fits and gives UINT64_MAX, while for 6 the bound drops to
    // 1844674407370955160 and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<HttpResponse> get_ok(std::string_view url, const DownloadOptions& options, std::stop_token stop) {
  HttpAgent agent = make_agent(url, options);
  auto response = send_request(agent, url, options, std::nullopt, stop);
  if (!response) return response;
  // send_request returns a 404 as an ordinary response; here it becomes err.http with "404" as its
  // argument.
  if (response->status() < 200 || response->status() > 299) {
    return fail_key("err.http", {std::to_string(response->status())});
  }
  return response;
}

Error too_large(std::string_view url, std::uint64_t cap) {
  return Error::message(address_for_display(url) + ": > " + std::to_string(cap) + " B");
}

}  // namespace

Result<FetchedText> http_get_bytes(std::string_view url, const DownloadOptions& options, std::stop_token stop) {
  auto response = get_ok(url, options, stop);
  if (!response) return fail(response.error());
  FetchedText out;
  out.final_url = response->final_url();
  auto body = response->read_all(TEXT_LIMIT);
  if (!body) return fail(map_io_error(body.error()));
  // The limit counts raw bytes. The text can be longer, as one invalid byte becomes the three
  // bytes of U+FFFD.
  out.text = utf8_lossy(*body);
  return out;
}

Result<FetchedInfo> http_get_info(std::string_view url, const DownloadOptions& options, std::uint64_t cap,
                                  std::stop_token stop) {
  auto response = get_ok(url, options, stop);
  if (!response) return fail(response.error());
  if (auto length = response->headers().text("content-length")) {
    // Only a shortcut that saves reading the body: a missing or unreadable length passes, and the
    // size is checked again after the read.
    if (auto n = parse_length(*length); n && *n > cap) return fail(too_large(url, cap));
  }
  FetchedInfo out;
  out.final_url = response->final_url();
  if (auto type = response->headers().text("content-type")) {
    out.content_type = std::string(*type);
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : out.content_type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // One byte more than allowed is asked for, so that a body over the cap can be told from one that
  // just fits: with cap 100, 100 bytes pass and 101 fail. The clamp keeps the +1 from wrapping to
  // 0 and the cast from cutting off high bits.
  std::size_t limit = cap >= SIZE_MAX - 1 ? SIZE_MAX - 1 : static_cast<std::size_t>(cap) + 1;
  auto body = response->read_all(limit);
  if (!body) return fail(map_io_error(body.error()));
  if (body->size() > cap) return fail(too_large(url, cap));
  out.body = std::move(*body);
  return out;
}

Result<PostReply> http_post(std::string_view url, std::string_view content_type, std::string_view body,
                            const DownloadOptions& options, std::stop_token stop) {
  HttpAgent agent = make_agent(url, options);
  // This path does not use build_request, so it must make the same check itself.
  if (agent.unusable()) return fail(*agent.unusable());
  http::Request request;
  request.method = "POST";
  request.url = std::string(url);
  // The connection watches the stop, the answer's body included.
  request.stop = stop;
  request.headers.emplace_back("Content-Type", std::string(content_type));
  request.body = std::string(body);
  auto response = agent.client().send(std::move(request));
  if (!response) return fail(map_http_error(response.error()));
  PostReply out;
  out.status = response->status();
  auto text = response->read_all(POST_REPLY_LIMIT);
  // A stop during the body shows up as a failed read, so the flag decides which error the caller
  // sees.
  if (!text) return fail(stop.stop_requested() ? Error::cancelled() : map_io_error(text.error()));
  out.text = utf8_lossy(*text);
  return out;
}

Result<PostReply> http_post_json(std::string_view url, std::string_view body, const DownloadOptions& options) {
  return http_post(url, "application/json", body, options);
}

DownloadOptions options_for_address(std::string_view to, std::string_view given_for, const DownloadOptions& options) {
  DownloadOptions out = options;
  // Works on the copy: the caller's options stay whole, and settings other than the headers, such
  // as the proxy and timeout, carry over.
  http::keep_for_origin(out.headers, given_for, to);
  return out;
}

}  // namespace kvd
