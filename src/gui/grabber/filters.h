#pragma once
// The include and exclude pattern lists of the grabber and of the offline copy.
#include <string_view>

namespace kvd::grabber {

// Contains the pattern (without "*"), or matches it with "*" standing for any
// text; letter case ignored by the full Unicode mapping.
bool pattern_matches(std::string_view pattern, std::string_view address);

// Both lists are white-space separated patterns. With includes, one must match;
// no exclude may match. An empty include list takes everything.
bool passes_filters(std::string_view address, std::string_view include, std::string_view exclude);

}  // namespace kvd::grabber
