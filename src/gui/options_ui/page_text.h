#pragma once
// A wrapped line of page text at a size and in a colour of the palette.
#include <string_view>

#include "gui/theme/color.h"

namespace kvd::ui {

void page_text(std::string_view text, float size, Color color);

}  // namespace kvd::ui
