#pragma once
// Unicode text rules the settings need: full lower-casing and White_Space trimming.
#include <string>
#include <string_view>
#include <vector>

namespace kvd::store {

// Full Unicode lower-case mapping (a final capital sigma becomes the final sigma).
std::string lower_unicode(std::string_view text);

// Without leading and trailing Unicode White_Space.
std::string_view trim_unicode_space(std::string_view text);

// Splits at runs of Unicode White_Space; no empty pieces.
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace kvd::store
