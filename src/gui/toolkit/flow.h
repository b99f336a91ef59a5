#pragma once
// Items that follow each other on a line while it has room, and go on under it when
// it has none: rows that stay inside a narrow window in every language.
#include <imgui.h>

#include <string_view>

namespace kvd {

// Before an item `width` wide: beside the last item, `spacing` after it (the style's
// item spacing when negative), when it fits there, else at the start of the next line
// (at `under_x`, in window coordinates, when one is given). True when it went beside.
bool beside_or_under(float width, float under_x = -1, float spacing = -1);

// The width of a button with this label at the current text size and frame padding.
float button_width(std::string_view label);

}  // namespace kvd
