#pragma once
// Unicode text rules the settings need beyond lib/utf8.h: full lower-casing and splitting.
#include <string>
#include <string_view>
#include <vector>

#include "lib/utf8.h"

namespace kvd::store {

// Full Unicode lower-case mapping (a final capital sigma becomes the final sigma).
std::string lower_unicode(std::string_view text);

// Splits at runs of Unicode White_Space; no empty pieces.
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace kvd::store
