// Reading a probe's answer: pure text rules, no I/O.
#include <algorithm>
#include <limits>

#include "base/names.h"
#include "base/text.h"
#include "engine/probe.h"

namespace kvd {
namespace {

std::string_view trim(std::string_view s) { return trim_unicode_space(s); }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// The parameter's value in `text`, starting at `from`, up to the next ";".
std::string_view param_value(std::string_view text, std::size_t from) {
  auto semi = text.find(';', from);
  return trim(text.substr(from, semi == std::string_view::npos ? std::string_view::npos : semi - from));
}

}  // namespace

std::optional<std::uint64_t> parse_plain_u64(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> retry_after(int status, const HeaderText& header) {
  if (status != 503 && status != 429) return std::nullopt;
  auto text = header("retry-after");
  std::optional<std::uint64_t> secs = text ? parse_plain_u64(*text) : std::nullopt;
  if (!secs) return 5;
  if (*secs == 0) return 1;
  return std::min<std::uint64_t>(*secs, 120);
}

std::string name_from_response(const std::optional<std::string>& disposition, std::string_view url) {
  std::string raw;
  bool found = false;
  if (disposition) {
    std::string low = lowered(*disposition);
    if (auto at = low.find("filename*="); at != std::string::npos) {
      std::string_view v = param_value(*disposition, at + 10);
      if (auto apos = v.rfind('\''); apos != std::string_view::npos) v.remove_prefix(apos + 1);
      raw = percent_decode(strip_quotes(v));
      found = true;
    } else if (auto at2 = low.find("filename="); at2 != std::string::npos) {
      raw = std::string(strip_quotes(param_value(*disposition, at2 + 9)));
      found = true;
    }
  }
  if (!found) {
    std::string_view cut = url.substr(0, url.find_first_of("?#"));
    auto scheme = cut.find("://");
    std::string_view rest = scheme == std::string_view::npos ? cut : cut.substr(scheme + 3);
    auto slash = rest.rfind('/');
    raw = percent_decode(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
  }
  return sanitize_file_name(raw);
}

std::string lowered_path_of(std::string_view url) { return lowered(url.substr(0, url.find_first_of("?#"))); }

std::optional<ProbeInfo> read_probe_answer(int status, const HeaderText& header, std::string_view url) {
  if (status != 200 && status != 206) return std::nullopt;
  ProbeInfo info;
  if (auto etag = header("etag"))
    info.etag = std::move(etag);
  else if (auto lm = header("last-modified"))
    info.etag = std::move(lm);
  if (status == 200) {
    if (auto len = header("content-length")) info.size = parse_plain_u64(*len);
  } else if (auto range = header("content-range")) {
    std::string_view v = *range;
    auto slash = v.rfind('/');
    info.size = parse_plain_u64(slash == std::string_view::npos ? v : v.substr(slash + 1));
    info.resumable = info.size.has_value();
  }
  info.name = name_from_response(header("content-disposition"), url);
  if (auto lm = header("last-modified")) info.last_modified = parse_http_date(*lm);
  return info;
}

}  // namespace kvd
