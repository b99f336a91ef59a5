#pragma once
// One option: its name and an optional hint in a left column of bounded width,
// its control beside it; and the heading over a group of rows.
#include <imgui.h>

#include <string_view>
#include <type_traits>

#include "gui/theme/color.h"

namespace kvd {

// Half the width available, kept within 220..330.
float setting_row_label_width(float available);

void begin_setting_row(std::string_view label, std::string_view hint, const Palette& palette);
void end_setting_row();

// Draws the row and gives what `widget` returned.
template <class Widget>
auto setting_row(std::string_view label, std::string_view hint, const Palette& palette, Widget&& widget) {
  begin_setting_row(label, hint, palette);
  if constexpr (std::is_void_v<decltype(widget())>) {
    widget();
    end_setting_row();
  } else {
    auto result = widget();
    end_setting_row();
    return result;
  }
}

void section_heading(Color color, std::string_view text);

}  // namespace kvd
