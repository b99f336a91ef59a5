#include "hls/playlist.h"

#include "adres/resolve.h"
#include "base/text.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace kvd::hls {

namespace {

// The code point that starts at `at` and its length; a broken sequence reads as one byte.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
  auto b = static_cast<unsigned char>(s[at]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || at + n > s.size()) return {0xFFFD, 1};
  if (n == 1) return {b, 1};
  char32_t c = b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    auto t = static_cast<unsigned char>(s[at + i]);
    if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (t & 0x3F);
  }
  return {c, n};
}

Error bad(std::string what) { return Error::keyed("err.hls_bad", {std::move(what)}); }

// A decimal floating-point number as a whole text; anything else gives 0.
double parse_duration(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

std::optional<Iv> parse_iv(std::string_view value) {
  if (value.size() < 2 || !(value.starts_with("0x") || value.starts_with("0X"))) return std::nullopt;
  std::string_view digits = value.substr(2);
  if (digits.size() > 32) return std::nullopt;
  std::string padded(32 - digits.size(), '0');
  padded += digits;
  Iv iv{};
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex(padded[2 * i]), lo = hex(padded[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    iv[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return iv;
}

}  // namespace

std::string_view trim_space(std::string_view s) { return trim_unicode_space(s); }

std::optional<std::uint64_t> parse_decimal_u64(std::string_view s) {
  std::uint64_t v = 0;
  if (!parse_decimal(s, v)) return std::nullopt;
  return v;
}

AttributeMap parse_attribute_list(std::string_view text) {
  AttributeMap map;
  std::string_view rest = trim_space(text);
  auto skip_space = [](std::string_view s) {
    while (!s.empty()) {
      auto [c, n] = decode_at(s, 0);
      if (!is_unicode_space(c)) break;
      s.remove_prefix(n);
    }
    return s;
  };
  while (!rest.empty()) {
    auto eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    std::string name(trim_space(rest.substr(0, eq)));
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    rest = skip_space(rest.substr(eq + 1));
    std::string_view value;
    if (rest.starts_with('"')) {
      auto close = rest.find('"', 1);
      if (close == std::string_view::npos) {
        value = rest.substr(1);
        rest = {};
      } else {
        value = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
      }
    } else {
      auto comma = rest.find(',');
      value = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma);
    }
    map.insert_or_assign(std::move(name), std::string(value));
    rest = skip_space(rest);
    while (rest.starts_with(',')) rest.remove_prefix(1);
    rest = skip_space(rest);
  }
  return map;
}

std::optional<ByteRange> parse_byterange(std::string_view text, std::uint64_t default_start) {
  text = trim_space(text);
  std::optional<std::uint64_t> length, start;
  if (auto at = text.find('@'); at != std::string_view::npos) {
    length = parse_decimal_u64(trim_space(text.substr(0, at)));
    start = parse_decimal_u64(trim_space(text.substr(at + 1)));
  } else {
    length = parse_decimal_u64(text);
    start = default_start;
  }
  if (!length || !start || *length == 0) return std::nullopt;
  if (*length - 1 > std::numeric_limits<std::uint64_t>::max() - *start) return std::nullopt;
  return ByteRange{*start, *start + *length - 1};
}

Result<ParsedPlaylist> parse_media_playlist(std::string_view text, std::string_view base) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = trim_space(text);
  // trim_space also cut the end, which holds nothing a line would keep.
  if (!text.starts_with("#EXTM3U") ||
      (text.find("#EXT-X-TARGETDURATION") == std::string_view::npos &&
       text.find("#EXT-X-STREAM-INF") == std::string_view::npos &&
       text.find("#EXT-X-MEDIA-SEQUENCE") == std::string_view::npos))
    return fail(bad("#EXTM3U"));

  double pending_duration = 0;
  std::uint64_t sequence = 0;
  std::optional<std::string_view> pending_range;
  std::shared_ptr<const SegmentKey> key;
  bool variant_pending = false;
  std::uint64_t variant_bandwidth = 0;
  MediaPlaylist media;
  std::vector<Variant> variants;
  std::unordered_map<std::string, std::uint64_t> next_offset;
  std::size_t address_bytes = 0;

  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    line = trim_space(line);
    if (line.empty()) continue;

    if (line.front() == '#') {
      std::string_view tag = line.substr(1), value;
      if (auto colon = tag.find(':'); colon != std::string_view::npos) {
        value = tag.substr(colon + 1);
        tag = tag.substr(0, colon);
      }
      if (tag == "EXTINF") {
        pending_duration = parse_duration(trim_space(value.substr(0, value.find(','))));
      } else if (tag == "EXT-X-MEDIA-SEQUENCE") {
        sequence = parse_decimal_u64(trim_space(value)).value_or(0);
      } else if (tag == "EXT-X-BYTERANGE") {
        if (!parse_byterange(value, 0)) return fail(bad("BYTERANGE"));
        pending_range = value;
      } else if (tag == "EXT-X-KEY") {
        auto attrs = parse_attribute_list(value);
        auto method = attrs.find("METHOD");
        if (method == attrs.end() || method->second == "NONE") {
          key.reset();
        } else if (method->second == "AES-128") {
          auto uri = attrs.find("URI");
          if (uri == attrs.end() || uri->second.size() > MAX_URI) return fail(bad("KEY"));
          auto k = std::make_shared<SegmentKey>();
          k->uri = resolve_url(base, uri->second);
          if (auto iv = attrs.find("IV"); iv != attrs.end()) k->iv = parse_iv(iv->second);
          key = std::move(k);
        } else {
          return fail(Error::keyed("err.hls_crypto", {method->second}));
        }
      } else if (tag == "EXT-X-MAP") {
        auto attrs = parse_attribute_list(value);
        auto uri = attrs.find("URI");
        if (uri == attrs.end() || uri->second.size() > MAX_URI) return fail(bad("MAP"));
        Segment map;
        map.url = resolve_url(base, uri->second);
        if (auto r = attrs.find("BYTERANGE"); r != attrs.end()) map.range = parse_byterange(r->second, 0);
        map.key = key;
        map.sequence = sequence;
        media.map = std::move(map);
      } else if (tag == "EXT-X-ENDLIST") {
        media.ended = true;
      } else if (tag == "EXT-X-STREAM-INF") {
        auto attrs = parse_attribute_list(value);
        auto bw = attrs.find("BANDWIDTH");
        if (bw == attrs.end()) bw = attrs.find("AVERAGE-BANDWIDTH");
        variant_bandwidth = bw == attrs.end() ? 0 : parse_decimal_u64(bw->second).value_or(0);
        variant_pending = true;
      }
      continue;
    }

    if (line.size() > MAX_URI) return fail(bad("URI"));
    std::string url = resolve_url(base, line);
    address_bytes += url.size();
    if (address_bytes > MAX_ADDRESS_BYTES) return fail(bad("URI"));
    if (variant_pending) {
      variants.push_back(Variant{variant_bandwidth, std::move(url)});
      variant_pending = false;
      continue;
    }
    Segment seg;
    if (pending_range) {
      auto it = next_offset.find(url);
      auto range = parse_byterange(*pending_range, it == next_offset.end() ? 0 : it->second);
      if (!range) return fail(bad("BYTERANGE"));
      std::uint64_t next = range->second == std::numeric_limits<std::uint64_t>::max()
                               ? range->second
                               : range->second + 1;
      next_offset.insert_or_assign(url, next);
      seg.range = range;
      pending_range.reset();
    }
    if (media.segments.size() >= MAX_SEGMENTS) return fail(bad("200000+"));
    media.duration += pending_duration;
    seg.url = std::move(url);
    seg.key = key;
    seg.sequence = sequence++;
    media.segments.push_back(std::move(seg));
    pending_duration = 0;
  }

  if (!variants.empty()) return ParsedPlaylist(std::move(variants));
  if (media.segments.empty()) return fail(bad("0"));
  return ParsedPlaylist(std::move(media));
}

}  // namespace kvd::hls
