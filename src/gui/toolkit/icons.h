#pragma once
// The vector icons, painted into a square, and the menu rows built on them.
#include <imgui.h>

#include <string_view>

#include "gui/theme/color.h"
#include "gui/toolkit/icon_kind.h"

namespace kvd {

// Lays the icon out in the square from `min` whose side is max.x - min.x (the
// height is not used); `a` draws the outline, `b` the accent part.
void paint_icon(ImDrawList* dl, ImVec2 min, ImVec2 max, IconKind kind, Color a, Color b);

// One menu row: icon, label and an optional shortcut text; true when the enabled
// row was clicked. Closing the menu is the caller's choice.
bool menu_item_with_icon(bool enabled, IconKind kind, std::string_view label, std::string_view shortcut, Color a,
                         Color b);
// A check row; a click inverts `value` before it returns true.
bool view_menu_item_with_icon(bool& value, std::string_view label, Color accent);

inline constexpr float kMenuRowHeight = 30;
inline constexpr float kMenuRowText = 14;  // the rows' labels

}  // namespace kvd
