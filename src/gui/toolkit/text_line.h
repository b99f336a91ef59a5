#pragma once
// Text kept to one line: cut with an ellipsis where the space left on the line ends.
#include <string_view>

#include "gui/theme/color.h"

namespace kvd {

// At the cursor, `width` wide (0: as wide as the space left); returns whether the text was cut.
bool ellipsized_text(Color colour, std::string_view text, float width = 0);

}  // namespace kvd
