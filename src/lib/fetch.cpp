/*
 * Reads HTTP replies whole into memory under a size limit, and posts JSON. Both GET functions go
 * through get_ok, which turns a status outside 200 to 299 into an error, so what follows there
 * deals only with successful responses. The POST path skips that check and hands the status back
 * with the text. Text results pass through utf8_lossy, while http_get_info keeps the body's bytes
 * as received.
 */
#include "lib/fetch.h"

#include <algorithm>
#include <cctype>

#include "lib/agent.h"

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
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. For 18446744073709551616 the first 19 digits
    // give 1844674407370955161, and with digit 6 the bound is 1844674407370955160, so it is
    // refused; a last digit of 5 raises the bound by one and passes.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// UTF-8 with every invalid sequence replaced by U+FFFD (maximal subparts, as decoders do).
std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // lo and hi bound the second byte only. The narrower ranges below shut out overlong forms (E0,
    // F0), surrogates (ED) and values past U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < in.size(); ++j) {
      auto c = static_cast<unsigned char>(in[i + j]);
      if (j == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
    }
    // j counts the lead byte plus the continuation bytes accepted. E2 82 41 stops at j = 2, giving
    // one replacement for two bytes, and the 41 is then read afresh as "A". ED A0 80 stops at j =
    // 1 and ends up as three replacements.
    if (j == need + 1) {
      out.append(in.substr(i, need + 1));
    } else {
      out += REPLACEMENT;
    }
    i += j == need + 1 ? need + 1 : j;
  }
  return out;
}

Result<HttpResponse> get_ok(std::string_view url, const DownloadOptions& options) {
  HttpAgent agent = make_agent(url, options);
  auto response = send_request(agent, url, options, std::nullopt);
  if (!response) return response;
  if (response->status() < 200 || response->status() > 299) {
    return fail_key("err.http", {std::to_string(response->status())});
  }
  return response;
}

Error too_large(std::string_view url, std::uint64_t cap) {
  return Error::message(std::string(url) + ": > " + std::to_string(cap) + " B");
}

}  // namespace

Result<FetchedText> http_get_bytes(std::string_view url, const DownloadOptions& options) {
  auto response = get_ok(url, options);
  if (!response) return fail(response.error());
  FetchedText out;
  out.final_url = response->final_url();
  auto body = response->read_all(TEXT_LIMIT);
  if (!body) return fail(map_io_error(body.error()));
  out.text = utf8_lossy(*body);
  return out;
}

Result<FetchedInfo> http_get_info(std::string_view url, const DownloadOptions& options, std::uint64_t cap) {
  auto response = get_ok(url, options);
  if (!response) return fail(response.error());
  // A declared length over the cap is refused before the body is read. A missing or unparsable
  // length is no error here; the size check after reading still applies.
  if (auto length = response->headers().text("content-length")) {
    if (auto n = parse_length(*length); n && *n > cap) return fail(too_large(url, cap));
  }
  FetchedInfo out;
  out.final_url = response->final_url();
  if (auto type = response->headers().text("content-type")) {
    out.content_type = std::string(*type);
    for (char& c : out.content_type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // One byte beyond the cap is requested so that a body of exactly cap bytes can be told from a
  // longer one: cap 100 gives limit 101. The clamp keeps the addition from wrapping to 0 for a
  // huge cap.
  std::size_t limit = cap >= SIZE_MAX - 1 ? SIZE_MAX - 1 : static_cast<std::size_t>(cap) + 1;
  auto body = response->read_all(limit);
  if (!body) return fail(map_io_error(body.error()));
  if (body->size() > cap) return fail(too_large(url, cap));
  out.body = std::move(*body);
  return out;
}

// An HTTP error status is still a successful result here, so callers must look at status
// themselves. Only a failed send or a failed body read returns an error.
Result<PostReply> http_post_json(std::string_view url, std::string_view body, const DownloadOptions& options) {
  HttpAgent agent = make_agent(url, options);
  http::Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::string(body);
  auto response = agent.client().send(std::move(request));
  if (!response) return fail(map_http_error(response.error()));
  PostReply out;
  out.status = response->status();
  auto text = response->read_all(POST_REPLY_LIMIT);
  if (!text) return fail(map_io_error(text.error()));
  out.text = utf8_lossy(*text);
  return out;
}

// Compares whole names without regard to ASCII case; any name other than these two gives true.
bool is_forwardable_header(std::string_view name) {
  return !http::iequals_ascii(name, "authorization") && !http::iequals_ascii(name, "cookie");
}

}  // namespace kvd
