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

struct DispositionParam {
  std::string name;  // in small letters
  std::string value;
};

// The parameters after the disposition type: `name=token` or `name="quoted"`, where
// a quoted value may hold ";" and backslash escapes. A parameter without "=" is skipped.
std::vector<DispositionParam> disposition_params(std::string_view text) {
  std::vector<DispositionParam> out;
  // Without a ";" the position is npos, which fails the loop test, so a bare type such as
  // "attachment" gives an empty list.
  std::size_t i = text.find(';');
  while (i < text.size()) {
    ++i;  // past the ";"
    const std::size_t eq = text.find_first_of("=;", i);
    if (eq == std::string_view::npos || text[eq] == ';') {
      i = eq;
      continue;
    }
    DispositionParam p{lowered(trim(text.substr(i, eq - i))), {}};
    i = eq + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // The backslash is dropped and the character after it is taken as it stands, so an escaped
        // quote does not end the value.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        p.value += text[i];
      }
      // The search starts at the closing quote, so a ";" inside the quotes never splits the value,
      // and anything between the quote and the next ";" is ignored.
      i = text.find(';', i);
    } else {
      const std::size_t semi = text.find(';', i);
      p.value = std::string(trim(text.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i)));
      i = semi;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// An extended value: charset, "'", language, "'", percent-encoded bytes. UTF-8 and
// ISO-8859-1 are read; another charset gives nothing, so the plain name is used.
std::optional<std::string> ext_value(std::string_view v) {
  const std::size_t first = v.find('\'');
  const std::size_t second = first == std::string_view::npos ? first : v.find('\'', first + 1);
  if (second == std::string_view::npos) return percent_decode(v);  // no charset given: read as UTF-8
  const std::string_view charset = v.substr(0, first);
  std::string bytes = percent_decode_bytes(v.substr(second + 1));
  if (iequals(charset, "utf-8")) return utf8_lossy(bytes);
  if (!iequals(charset, "iso-8859-1")) return std::nullopt;
  std::string utf8;
  // Each ISO-8859-1 byte equals its code point, so byte E9 becomes the UTF-8 pair C3 A9. The loop
  // variable is unsigned so that bytes from 80 up do not turn negative.
  for (unsigned char c : bytes) append_utf8(utf8, c);
  return utf8;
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
    // Tested before multiplying, so v never wraps. With v at 1844674407370955161, a next digit 5
    // gives exactly the 64-bit maximum and passes, while a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> retry_after(int status, const HeaderText& header) {
  if (status != 503 && status != 429) return std::nullopt;
  auto text = header("retry-after");
  std::optional<std::uint64_t> secs = text ? parse_plain_u64(*text) : std::nullopt;
  // A missing header, or one that is not a plain number, such as an HTTP date, waits 5 seconds. A
  // given number is held between 1 and 120.
  if (!secs) return 5;
  if (*secs == 0) return 1;
  return std::min<std::uint64_t>(*secs, 120);
}

std::string name_from_response(const std::optional<std::string>& disposition, std::string_view url) {
  std::string raw;
  bool found = false;
  if (disposition) {
    // filename* wins over filename wherever each stands.
    std::optional<std::string> plain, extended;
    for (auto& p : disposition_params(*disposition)) {
      // An extended value in a charset that is not read leaves this empty, so a later filename*
      // may still fill it. Otherwise the first of each kind is kept.
      if (p.name == "filename*" && !extended) extended = ext_value(p.value);
      if (p.name == "filename" && !plain) plain = std::move(p.value);
    }
    if (extended || plain) {
      raw = extended ? std::move(*extended) : std::move(*plain);
      found = true;
    }
  }
  // An empty file name in the header still counts as found and does not fall back to the address.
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
  // The date text stands in as validator when there is no ETag, so a resume can still be matched
  // against the same file.
  if (auto etag = header("etag"))
    info.etag = std::move(etag);
  else if (auto lm = header("last-modified"))
    info.etag = std::move(lm);
  if (status == 200) {
    if (auto len = header("content-length")) info.size = parse_plain_u64(*len);
  } else if (auto range = header("content-range")) {
    std::string_view v = *range;
    auto slash = v.rfind('/');
    // For a 206 the full size follows the slash: "bytes 0-0/1234" gives 1234. A total of "*" does
    // not parse, which leaves the size unknown and the download not resumable.
    info.size = parse_plain_u64(slash == std::string_view::npos ? v : v.substr(slash + 1));
    info.resumable = info.size.has_value();
  }
  info.name = name_from_response(header("content-disposition"), url);
  if (auto lm = header("last-modified")) info.last_modified = parse_http_date(*lm);
  return info;
}

}  // namespace kvd
