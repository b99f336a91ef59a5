#pragma once
// Small pieces the Options pages draw between their rows.
#include <string_view>

#include "gui/theme/color.h"

namespace kvd::ui {

// A line of text in the palette's `sub` colour; size 0 keeps the current font.
// Wrapped to the page width when asked, else aligned with the fields of its line.
void sub_text(const Palette& palette, float size, std::string_view text, bool wrap = false);
// On the current line, where an item this wide ends at the right edge.
void to_right_end(float width);
// A separator line with this much space above and below it.
void spaced_separator(float spacing);

}  // namespace kvd::ui
