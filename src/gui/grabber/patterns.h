#pragma once
// Numbered address patterns: one address with a range in square brackets, such
// as img[001-120].jpg or page-[a-e].html, expanded into one address per value.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kvd::grabber {

inline constexpr std::size_t kMaxPatternUrls = 5000;

// The addresses of the first range (at most kMaxPatternUrls), or the pattern's
// fault as one of the fixed messages; a text without both brackets is itself.
Result<std::vector<std::string>> expand_url_pattern(std::string_view text);

}  // namespace kvd::grabber
