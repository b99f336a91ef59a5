// Segment addresses from templates, timelines and explicit lists. Every count is
// bounded before memory is spent on it, so a hostile manifest cannot exhaust it.
#include "dash/segments.h"

#include <cmath>
#include <limits>

#include "adres/resolve.h"

namespace kvd::dash {
namespace {

using hls::MediaPlaylist;
using hls::Segment;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

Error bad(std::string what) { return Error::keyed("err.dash_bad", {std::move(what)}); }

std::uint64_t saturate_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return U64_MAX;
  return static_cast<std::uint64_t>(v);
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

std::optional<std::string> template_attr(const std::vector<Element>& templates, std::string_view name) {
  for (Element t : templates)
    if (auto v = attribute(t, name)) return v;
  return std::nullopt;
}

struct Context {
  std::string_view base;
  std::string id;
  std::uint64_t bandwidth = 0;
  std::size_t address_bytes = 0;  // of the segments listed so far
};

Status push_segment(std::vector<Segment>& out, Context& c, Segment s) {
  c.address_bytes += s.url.size();
  if (c.address_bytes > hls::MAX_ADDRESS_BYTES) return fail(bad("size"));
  out.push_back(std::move(s));
  return {};
}

Status push_template_segment(std::vector<Segment>& out, std::string_view media, Context& c, std::uint64_t number,
                             std::uint64_t time) {
  if (out.size() >= hls::MAX_SEGMENTS) return fail(bad("size"));
  auto text = expand_segment_template(media, c.id, c.bandwidth, number, time);
  if (!text) return fail(text.error());
  Segment s;
  s.url = resolve_url(c.base, *text);
  s.sequence = number;
  return push_segment(out, c, std::move(s));
}

std::optional<std::uint64_t> entry_time(Element s) {
  auto t = attribute(s, "t");
  if (!t) return std::nullopt;
  return hls::parse_decimal_u64(hls::trim_space(*t));
}

struct TemplateValues {
  std::string media;
  std::uint64_t timescale = 1;
  std::uint64_t start = 1;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> end_time;
  std::optional<double> duration;
};

// Ceiling of (to - from) / step, 0 when `to` is not past `from`.
std::uint64_t steps_until(std::uint64_t from, std::uint64_t to, std::uint64_t step) {
  if (to <= from) return 0;
  const std::uint64_t span = to - from;
  return span / step + (span % step != 0);
}

Status timeline_way(MediaPlaylist& out, Element timeline, const TemplateValues& v, Context& c) {
  const std::vector<Element> entries = child_elements(timeline, "S");
  std::uint64_t time = v.offset, number = v.start;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Element s = entries[i];
    if (attribute(s, "t")) {
      auto t = entry_time(s);
      if (!t) return fail(bad("S@t"));
      time = *t;
    }
    auto d_text = attribute(s, "d");
    auto d = d_text ? hls::parse_decimal_u64(hls::trim_space(*d_text)) : std::nullopt;
    if (!d || *d == 0) return fail(bad("S@d"));
    auto r = parse_repeat_count(attribute(s, "r"));
    if (!r) return fail(r.error());
    std::uint64_t count = 0;
    if (*r >= 0) {
      count = static_cast<std::uint64_t>(*r) + 1;
    } else {
      std::optional<std::uint64_t> next_t = i + 1 < entries.size() ? entry_time(entries[i + 1]) : std::nullopt;
      if (next_t) count = steps_until(time, *next_t, *d);
      else if (v.end_time) count = steps_until(time, *v.end_time, *d);
      else return fail(bad("S@r"));
    }
    for (std::uint64_t k = 0; k < count; ++k) {
      if (auto st = push_template_segment(out.segments, v.media, c, number, time); !st) return st;
      if (number != U64_MAX) ++number;
      if (time > U64_MAX - *d) return fail(bad("S@t"));
      time += *d;
    }
  }
  const double length = static_cast<double>(time > v.offset ? time - v.offset : 0) / static_cast<double>(v.timescale);
  out.duration = std::max(length, v.duration.value_or(0.0));
  return {};
}

Status numbered_way(MediaPlaylist& out, const std::vector<Element>& templates, const TemplateValues& v,
                    Context& c) {
  auto step = template_attr_u64(templates, "duration", 0);
  if (!step) return fail(step.error());
  if (*step == 0) return fail(bad("duration"));
  std::uint64_t count = 0;
  if (auto end_text = template_attr(templates, "endNumber")) {
    auto end = hls::parse_decimal_u64(hls::trim_space(*end_text));
    if (!end || *end < v.start || *end - v.start == U64_MAX) return fail(bad("endNumber"));
    count = *end - v.start + 1;
  } else {
    if (!v.duration) return fail(bad("duration"));
    count = saturate_u64(std::ceil(*v.duration * static_cast<double>(v.timescale) / static_cast<double>(*step)));
  }
  if (count > hls::MAX_SEGMENTS) return fail(bad("size"));
  out.segments.reserve(count);
  for (std::uint64_t j = 0; j < count; ++j) {
    if (v.start > U64_MAX - j) return fail(bad("startNumber"));
    const std::uint64_t time =
        j != 0 && *step > (U64_MAX - v.offset) / j ? U64_MAX : v.offset + j * *step;
    if (auto st = push_template_segment(out.segments, v.media, c, v.start + j, time); !st) return st;
  }
  out.duration = v.duration.value_or(0.0);
  return {};
}

// The first SegmentList of the levels that has a child of this name.
Element list_with(const Levels& levels, std::string_view child) {
  for (Element level : levels) {
    if (!level) continue;
    for (Element list : child_elements(level, "SegmentList"))
      if (child_element(list, child)) return list;
  }
  return nullptr;
}

Status list_way(MediaPlaylist& out, const Levels& levels, Element list, Context& c) {
  if (Element with_init = list_with(levels, "Initialization")) {
    Element init = child_element(with_init, "Initialization");
    Segment map;
    auto source = attribute(init, "sourceURL");
    map.url = source ? resolve_url(c.base, *source) : std::string(c.base);
    if (auto range = attribute(init, "range")) map.range = parse_media_range(*range);
    out.map = std::move(map);
  }
  std::uint64_t position = 0;
  for (Element entry : child_elements(list, "SegmentURL")) {
    if (out.segments.size() >= hls::MAX_SEGMENTS) return fail(bad("size"));
    Segment s;
    auto media = attribute(entry, "media");
    s.url = media ? resolve_url(c.base, *media) : std::string(c.base);
    if (auto range = attribute(entry, "mediaRange")) {
      s.range = parse_media_range(*range);
      if (!s.range) return fail(bad("mediaRange"));
    }
    s.sequence = position++;
    if (auto st = push_segment(out.segments, c, std::move(s)); !st) return st;
  }
  return {};
}

// Signed or unsigned decimal: an optional sign, then digits only.
std::optional<std::uint64_t> digits_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
    if (v > (U64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

Result<std::uint64_t> template_attr_u64(const std::vector<Element>& templates, std::string_view name,
                                        std::uint64_t fallback) {
  auto text = template_attr(templates, name);
  if (!text) return fallback;
  auto v = hls::parse_decimal_u64(hls::trim_space(*text));
  if (!v) return fail(bad(std::string(name)));
  return *v;
}

Result<std::int64_t> parse_repeat_count(std::optional<std::string_view> text) {
  if (!text) return 0;
  std::string_view s = hls::trim_space(*text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto magnitude = digits_u64(s);
  constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!magnitude || *magnitude > max + (negative ? 1 : 0)) return fail(bad("S@r"));
  if (negative) return *magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<hls::ByteRange> parse_media_range(std::string_view text) {
  text = hls::trim_space(text);
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = hls::parse_decimal_u64(hls::trim_space(text.substr(0, dash)));
  auto last = hls::parse_decimal_u64(hls::trim_space(text.substr(dash + 1)));
  if (!first || !last || *last < *first) return std::nullopt;
  return hls::ByteRange{*first, *last};
}

Result<std::string> expand_segment_template(std::string_view text, std::string_view representation_id,
                                            std::uint64_t bandwidth, std::uint64_t number, std::uint64_t time) {
  std::string out;
  out.reserve(text.size() + 16);
  while (true) {
    const std::size_t open = text.find('$');
    out.append(text.substr(0, open));
    if (open == std::string_view::npos) return out;
    const std::size_t close = text.find('$', open + 1);
    if (close == std::string_view::npos) return fail(bad("template"));
    const std::string_view id = text.substr(open + 1, close - open - 1);
    text.remove_prefix(close + 1);
    if (id.empty()) {
      out.push_back('$');
      continue;
    }
    const std::size_t percent = id.find('%');
    const std::string_view name = id.substr(0, percent);
    const bool has_tag = percent != std::string_view::npos;
    const std::string_view tag = has_tag ? id.substr(percent + 1) : std::string_view();
    if (name == "RepresentationID") {
      if (has_tag) return fail(bad("template"));
      out.append(representation_id);
      continue;
    }
    std::uint64_t value = 0;
    if (name == "Number") value = number;
    else if (name == "Time") value = time;
    else if (name == "Bandwidth") value = bandwidth;
    else return fail(bad("template"));
    std::size_t width = 0;
    if (has_tag) {
      if (!tag.ends_with('d')) return fail(bad("template"));
      std::string_view w = tag.substr(0, tag.size() - 1);
      if (!w.empty() && w != "0") {
        if (w.front() == '0') w.remove_prefix(1);
        auto n = hls::parse_decimal_u64(w);
        if (!n) return fail(bad("template"));
        width = static_cast<std::size_t>(std::min<std::uint64_t>(*n, 32));
      }
    }
    const std::string digits = std::to_string(value);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out.append(digits);
  }
}

Result<MediaPlaylist> segment_list(const Levels& levels, std::string_view base, std::optional<double> duration) {
  Context c{base, attribute(levels[0], "id").value_or(""), 0, 0};
  if (auto bw = attribute(levels[0], "bandwidth")) c.bandwidth = hls::parse_decimal_u64(*bw).value_or(0);

  std::vector<Element> templates;
  for (Element level : levels)
    if (Element t = child_element(level, "SegmentTemplate")) templates.push_back(t);

  MediaPlaylist out;
  out.ended = true;
  out.duration = duration.value_or(0.0);
  if (!templates.empty()) {
    TemplateValues v;
    auto media = template_attr(templates, "media");
    if (!media) return fail(bad("media"));
    v.media = std::move(*media);
    auto timescale = template_attr_u64(templates, "timescale", 1);
    if (!timescale) return fail(timescale.error());
    v.timescale = *timescale == 0 ? 1 : *timescale;
    auto start = template_attr_u64(templates, "startNumber", 1);
    if (!start) return fail(start.error());
    v.start = *start;
    auto offset = template_attr_u64(templates, "presentationTimeOffset", 0);
    if (!offset) return fail(offset.error());
    v.offset = *offset;
    if (auto init = template_attr(templates, "initialization")) {
      auto text = expand_segment_template(*init, c.id, c.bandwidth, v.start, 0);
      if (!text) return fail(text.error());
      hls::Segment map;
      map.url = resolve_url(base, *text);
      out.map = std::move(map);
    }
    v.duration = duration;
    if (duration) v.end_time = add_saturating(saturate_u64(std::round(*duration * static_cast<double>(v.timescale))),
                                              v.offset);
    Element timeline = nullptr;
    for (Element t : templates)
      if ((timeline = child_element(t, "SegmentTimeline"))) break;
    auto st = timeline ? timeline_way(out, timeline, v, c) : numbered_way(out, templates, v, c);
    if (!st) return fail(st.error());
  } else if (Element list = list_with(levels, "SegmentURL")) {
    if (auto st = list_way(out, levels, list, c); !st) return fail(st.error());
  } else {
    hls::Segment whole;
    whole.url = std::string(base);
    out.segments.push_back(std::move(whole));
    return out;
  }
  if (out.segments.empty()) return fail(bad("0"));
  return out;
}

}  // namespace kvd::dash
