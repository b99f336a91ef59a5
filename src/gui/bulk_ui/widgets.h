#pragma once
// Small pieces the batch window's parts share.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "gui/theme/color.h"

namespace kvd::ui {

// One line of text in a colour.
void label(Color colour, std::string_view text);
// The translated text of `key` as the hover text of the last item (also when disabled).
void hover_text(const std::string& key);
// Inner margins that make a one-line field `height` high at the current text size.
inline ImVec2 field_margin(float height) {
  return ImVec2(8, std::max(2.0f, (height - ImGui::GetFontSize()) / 2));
}

}  // namespace kvd::ui
