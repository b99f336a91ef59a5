#pragma once
// The links of an HTML page: anchors and sources against the page's base, and
// addresses written in its scripts and event-handler attributes. Pure text
// functions in a few forward passes, so pages of megabytes stay linear.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvd::grabber {

inline constexpr std::size_t kMaxLinks = 20000;
inline constexpr std::size_t kMaxAttributeValue = 8192;

// The next end of each kind of attribute value at or after the last start asked
// for. Reused while it still lies ahead, so many attributes cost one pass.
struct TerminatorCache {
  std::size_t double_quote = 0, single_quote = 0, unquoted = 0;
  bool double_known = false, single_known = false, unquoted_known = false;
};

// The value of an attribute whose "=" lies just before `at`: quoted up to the same
// quote (or the end), else up to TAB, LF, FF, CR, space or ">"; none at the end of
// the text or over 8192 bytes.
std::optional<std::string_view> attribute_value(std::string_view page, std::size_t at, TerminatorCache& cache);

// "&amp;", "&#38;", "&quot;", "&#39;", "&lt;", "&gt;", replaced in this order.
std::string unescape_entities(std::string_view text);

// Appends to `candidates` the string literals of `script` that name addresses:
// full download addresses, texts after a navigation (location.href= ...), and
// paths ending in a download extension. Stops at kMaxLinks texts.
void extract_js_urls(std::string_view script, std::vector<std::string>& candidates);

// The absolute links of the page, without fragments or repeats: href links, then
// src links, then script addresses, each in page order; at most kMaxLinks.
std::vector<std::string> extract_links(std::string_view page, std::string_view page_url);

}  // namespace kvd::grabber
