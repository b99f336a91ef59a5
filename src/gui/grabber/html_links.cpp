/*
 * Finds the links of a page by searching its text for attribute names and quotes, without building
 * a document tree. extract_links settles the base, lets attribute_pass collect href and src
 * values, then runs extract_js_urls over script bodies and event handlers. Script texts are
 * gathered as candidates and go last into the same Collector, which resolves, filters and removes
 * repeats. Searches use a lower-cased copy of the page while values are cut from the original, so
 * both must keep the same byte offsets.
 */
#include "gui/grabber/html_links.h"

#include <array>
#include <unordered_set>

#include "adres/resolve.h"
#include "base/names.h"
#include "base/text.h"
#include "gui/grabber/addresses.h"

namespace kvd::grabber {
namespace {

constexpr std::array<std::string_view, 5> SKIPPED_PREFIXES = {"javascript:", "mailto:", "data:", "tel:", "about:"};
// Compared with text already lower-cased and stripped of white space, so entries must have neither
// capitals nor spaces.
constexpr std::array<std::string_view, 8> SCRIPT_URL_PREFIXES = {"window.open(",      "window.navigate(",
                                                                 "location.assign(",  "location.replace(",
                                                                 "location.href=",    "location=",
                                                                 ".src=",             ".href="};
constexpr std::string_view kUnquotedEnd = "\t\n\f\r >";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t skip_space(std::string_view text, std::size_t at) {
  for (std::size_t next = at; at < text.size() && is_unicode_space(next_code_point(text, next)); at = next) {
  }
  return at;
}

bool has_unicode_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();)
    if (is_unicode_space(next_code_point(text, at))) return true;
  return false;
}

std::string without_unicode_space(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    if (!is_unicode_space(next_code_point(text, at))) out.append(text.substr(here, at - here));
  }
  return out;
}

// Resumes after the inserted text, so a replacement is not itself searched again: "&amp;amp;"
// becomes "&amp;" and stays so.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Keeps the last result while it lies at or past the new start: a quote found at 900 serves the
// starts 100 and 500. This holds only if starts never move backwards on the same page. A failed
// search is stored as page.size(), so a missing terminator is looked for once.
std::size_t cached_find(std::string_view page, std::size_t at, std::size_t& pos, bool& known, auto find) {
  if (!known || pos < at) {
    pos = find(at);
    if (pos == std::string_view::npos) pos = page.size();
    known = true;
  }
  return pos;
}

bool skipped_reference(std::string_view value) {
  if (value.empty() || value.front() == '#') return true;
  for (auto prefix : SKIPPED_PREFIXES)
    if (starts_with_ascii_nocase(value, prefix)) return true;
  return false;
}

std::string_view cut_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

// The base of the page: the first <base> element's href, else the page itself.
std::string page_base(std::string_view page, std::string_view lower, std::string_view page_url) {
  auto tag_at = lower.find("<base");
  if (tag_at == std::string_view::npos) return std::string(page_url);
  auto tag_end = lower.find('>', tag_at);
  if (tag_end == std::string_view::npos) return std::string(page_url);
  auto href = lower.substr(tag_at, tag_end - tag_at).find("href");
  if (href == std::string_view::npos) return std::string(page_url);
  // Cutting the page at tag_end keeps the skip from running out of the tag; 4 is the length of
  // "href".
  std::size_t at = skip_space(page.substr(0, tag_end), tag_at + href + 4);
  if (at >= tag_end || page[at] != '=') return std::string(page_url);
  at = skip_space(page.substr(0, tag_end), at + 1);
  if (at >= tag_end) return std::string(page_url);
  std::string_view value;
  if (page[at] == '"' || page[at] == '\'') {
    auto close = page.substr(0, tag_end).find(page[at], at + 1);
    value = page.substr(at + 1, (close == std::string_view::npos ? tag_end : close) - at - 1);
  } else {
    std::size_t end = at;
    for (std::size_t next = end; end < tag_end && !is_unicode_space(next_code_point(page, next)); end = next) {
    }
    value = page.substr(at, end - at);
  }
  if (value.empty()) return std::string(page_url);
  // The base may itself be relative, so it is resolved against the page.
  return resolve_url(page_url, value);
}

// links keeps the order of discovery and seen finds repeats. base is only a view; its string must
// outlive the collector.
struct Collector {
  std::string_view base;
  std::vector<std::string> links;
  std::unordered_set<std::string> seen;

  bool full() const { return links.size() >= kMaxLinks; }
  void take(std::string_view reference) {
    // The fragment goes before the check for repeats, so "a.zip#x" and "a.zip#y" become one link.
    std::string absolute(cut_fragment(resolve_url(base, reference)));
    if (is_download_url(absolute) && !seen.contains(absolute)) {
      seen.insert(absolute);
      links.push_back(std::move(absolute));
    }
  }
};

// The search resumes right after the name, whatever became of the value, so the starts given to
// the cache only grow, as cached_find needs.
void attribute_pass(std::string_view page, std::string_view lower, std::string_view name, Collector& out) {
  TerminatorCache cache;
  std::size_t last_lt = std::string_view::npos, scanned = 0;
  for (auto at = lower.find(name); at != std::string_view::npos && !out.full(); at = lower.find(name, at + name.size())) {
    // Rejects longer names that merely end in this one, such as "data-href".
    if (at > 0 && (lower[at - 1] == '-' || ascii_alnum(lower[at - 1]))) continue;
    // The last "<" before the name, looking only at the stretch since the previous name.
    if (auto lt = lower.substr(scanned, at - scanned).rfind('<'); lt != std::string_view::npos) last_lt = scanned + lt;
    scanned = at;
    // The href of a base element is no link of its own; page_base deals with it.
    if (last_lt != std::string_view::npos && lower.substr(last_lt).starts_with("<base")) continue;
    std::size_t p = skip_space(page, at + name.size());
    if (p >= page.size() || page[p] != '=') continue;
    p = skip_space(page, p + 1);
    if (p >= page.size()) continue;
    auto value = attribute_value(page, p, cache);
    if (!value) continue;
    // HTML writes the "&" of an address as an entity: "a?x=1&amp;y=2" has to become "a?x=1&y=2"
    // before it is resolved.
    std::string clean = unescape_entities(trim_unicode_space(*value));
    if (skipped_reference(clean)) continue;
    out.take(clean);
  }
}

}  // namespace

std::optional<std::string_view> attribute_value(std::string_view page, std::size_t at, TerminatorCache& cache) {
  if (at >= page.size()) return std::nullopt;
  std::size_t start = at, end;
  if (page[at] == '"') {
    start = at + 1;
    end = cached_find(page, start, cache.double_quote, cache.double_known, [&](std::size_t s) { return page.find('"', s); });
  } else if (page[at] == '\'') {
    start = at + 1;
    end = cached_find(page, start, cache.single_quote, cache.single_known, [&](std::size_t s) { return page.find('\'', s); });
  } else {
    end = cached_find(page, start, cache.unquoted, cache.unquoted_known,
                      [&](std::size_t s) { return page.find_first_of(kUnquotedEnd, s); });
  }
  // cached_find returns no place before start, so the subtraction cannot wrap around.
  if (end - start > kMaxAttributeValue) return std::nullopt;
  return page.substr(start, end - start);
}

std::string unescape_entities(std::string_view text) {
  std::string out(text);
  for (auto [from, to] : {std::pair{"&amp;", "&"}, {"&#38;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"},
                          {"&gt;", ">"}})
    replace_all(out, from, to);
  return out;
}

// Walks the script once, stepping over comments and handing each string literal to consider along
// with the place of its opening quote, which is needed to look at the code in front. Accepted
// texts are appended in script order.
void extract_js_urls(std::string_view script, std::vector<std::string>& candidates) {
  // Whether the literal opened at `quote` names an address; takes it if so.
  auto consider = [&](std::string_view content, std::size_t quote) {
    // A "${" marks a template whose final text is known only when the script runs.
    if (content.size() > kMaxAttributeValue || content.find("${") != std::string_view::npos) return;
    std::string raw(content);
    replace_all(raw, "\\/", "/");
    std::string_view text = trim_unicode_space(raw);
    if (text.size() < 3 || has_unicode_space(text) || text.find_first_of("\"'<>") != std::string_view::npos) return;
    const std::string low = ascii_lower(text);
    bool take = false;
    if (is_download_url(low)) {
      take = low.size() >= 11;
    } else if (low.find(':') != std::string::npos && !low.starts_with("//")) {
      take = false;
    } else {
      // The 40 characters before the quote: a navigation makes any text an address.
      std::size_t from = quote;
      for (int chars = 0; from > 0 && chars < 40;) {
        --from;
        // UTF-8 continuation bytes are not counted, so a full 40 steps end on the first byte of a
        // character.
        if ((static_cast<unsigned char>(script[from]) & 0xC0) != 0x80) ++chars;
      }
      // Code such as location.href = "x" leaves "location.href=" at the end of context, however it
      // was spaced.
      const std::string context = ascii_lower(without_unicode_space(script.substr(from, quote - from)));
      for (auto prefix : SCRIPT_URL_PREFIXES)
        if (std::string_view(context).ends_with(prefix)) take = true;
      if (!take) {
        std::string_view path = std::string_view(low).substr(0, low.find_first_of("?#"));
        auto dot = path.rfind('.');
        if (dot != std::string_view::npos && dot != 0) {
          std::string_view before = path.substr(0, dot);
          // "files/v1.2/a.zip" and "a.zip" pass, while "obj.data.bin" reads like a dotted name in
          // code and does not.
          take = (before.find('/') != std::string_view::npos || before.find('.') == std::string_view::npos) &&
                 has_download_extension(path.substr(dot + 1));
        }
      }
    }
    if (take) candidates.emplace_back(text);
  };

  const std::size_t n = script.size();
  std::size_t i = 0;
  while (i < n && candidates.size() < kMaxLinks) {
    const char c = script[i];
    if (c == '"' || c == '\'' || c == '`') {
      // A backslash skips the next character, so an escaped quote does not end the literal. Single
      // and double quotes also end at a line feed, so a stray apostrophe costs at most the rest of
      // its line.
      std::size_t j = i + 1;
      while (j < n && script[j] != c && !(c != '`' && script[j] == '\n')) j += script[j] == '\\' ? 2 : 1;
      j = std::min(j, n);
      consider(script.substr(i + 1, j - i - 1), i);
      i = j + 1;
    } else if (c == '/' && i + 1 < n && script[i + 1] == '/') {
      // Comments are skipped so that an apostrophe in one does not open a literal.
      auto lf = script.find('\n', i);
      i = lf == std::string_view::npos ? n : lf;
    } else if (c == '/' && i + 1 < n && script[i + 1] == '*') {
      auto close = script.find("*/", i + 2);
      i = close == std::string_view::npos ? n : close + 2;
    } else {
      ++i;
    }
  }
}

std::vector<std::string> extract_links(std::string_view page, std::string_view page_url) {
  const std::string lower_text = ascii_lower(page);
  const std::string_view lower = lower_text;
  const std::string base = page_base(page, lower, page_url);
  Collector out{base, {}, {}};
  attribute_pass(page, lower, "href", out);
  attribute_pass(page, lower, "src", out);

  std::vector<std::string> candidates;
  std::size_t at = lower.find("<script");
  bool scripts_done = true;
  while (at != std::string_view::npos && candidates.size() < kMaxLinks) {
    auto gt = lower.find('>', at);
    if (gt == std::string_view::npos) break;
    auto close = lower.find("</script", gt + 1);
    std::size_t body_end = close == std::string_view::npos ? page.size() : close;
    extract_js_urls(page.substr(gt + 1, body_end - gt - 1), candidates);
    if (close == std::string_view::npos) break;
    at = lower.find("<script", close);
  }
  scripts_done = candidates.size() < kMaxLinks;
  if (scripts_done) {
    TerminatorCache cache;
    for (auto on = lower.find(" on"); on != std::string_view::npos && candidates.size() <= kMaxLinks - 1;
         on = lower.find(" on", on + 3)) {
      // run counts the letters from "on" itself: " onclick=" gives 7, while 3 or fewer, as in "
      // one=", is not taken for a handler.
      std::size_t run = 0;
      while (on + 1 + run < lower.size() && ascii_letter(lower[on + 1 + run])) ++run;
      const std::size_t eq = on + 1 + run;
      if (run <= 3 || eq >= lower.size() || lower[eq] != '=') continue;
      // A handler is HTML text first, so "location.href=&#39;a.zip&#39;" shows its quotes only
      // after decoding.
      if (auto value = attribute_value(page, eq + 1, cache)) extract_js_urls(unescape_entities(*value), candidates);
    }
  }
  // Added last, so an address already found by href or src keeps its earlier place.
  for (const auto& candidate : candidates) {
    if (out.full()) break;
    out.take(candidate);
  }
  // A member of a local object is not moved on return by itself; without std::move the whole list
  // would be copied.
  return std::move(out.links);
}

}  // namespace kvd::grabber
