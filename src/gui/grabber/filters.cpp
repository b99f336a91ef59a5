/*
 * Matches addresses against wildcard patterns by plain text search. passes_filters applies
 * pattern_matches to the include list first and then to the exclude list, so an exclude wins over
 * a matching include.
 */
#include "gui/grabber/filters.h"

#include <string>
#include <vector>

#include "base/text.h"

namespace kvd::grabber {

bool pattern_matches(std::string_view pattern, std::string_view address) {
  const std::string p = lower_unicode(pattern);
  const std::string a = lower_unicode(address);
  if (p.find('*') == std::string::npos) return a.find(p) != std::string::npos;
  std::vector<std::string_view> parts;
  std::string_view rest_of_pattern = p;
  // "a*b*c" splits into "a", "b" and "c"; a star at either end leaves an empty piece there, which
  // fits anywhere.
  for (auto star = rest_of_pattern.find('*'); star != std::string_view::npos; star = rest_of_pattern.find('*')) {
    parts.push_back(rest_of_pattern.substr(0, star));
    rest_of_pattern.remove_prefix(star + 1);
  }
  parts.push_back(rest_of_pattern);
  if (!std::string_view(a).starts_with(parts.front())) return false;
  std::size_t at = parts.front().size();
  // Taking the earliest place for each middle piece leaves the most text for the rest, so no
  // backtracking is needed.
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    auto found = a.find(parts[i], at);
    if (found == std::string::npos) return false;
    at = found + parts[i].size();
  }
  // Looks only past the pieces already placed, so they cannot overlap: "ab*bc" does not match
  // "abc".
  return std::string_view(a).substr(at).ends_with(parts.back());
}

bool passes_filters(std::string_view address, std::string_view include, std::string_view exclude) {
  auto includes = split_unicode_space(include);
  if (!includes.empty()) {
    bool any = false;
    for (auto pattern : includes)
      if (pattern_matches(pattern, address)) {
        any = true;
        break;
      }
    if (!any) return false;
  }
  for (auto pattern : split_unicode_space(exclude))
    if (pattern_matches(pattern, address)) return false;
  return true;
}

}  // namespace kvd::grabber
