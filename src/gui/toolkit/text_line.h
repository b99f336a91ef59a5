#pragma once
// Text kept to one line: cut with an ellipsis where the space left on the line ends.
#include <string_view>

#include "gui/theme/color.h"

namespace kvd {

// At the cursor, as wide as the space left; returns whether the text was cut.
bool ellipsized_text(Color colour, std::string_view text);

}  // namespace kvd
