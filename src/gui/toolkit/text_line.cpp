/*
 * Draws one line of text within a width, cutting it with an ellipsis, and reserves that width in
 * the layout.
 */
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/text_line.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "gui/toolkit/imcolor.h"

namespace kvd {

bool ellipsized_text(Color colour, std::string_view text, float width) {
  note_text(text);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // At least 1 pixel, so a line with no space left still gives a valid box.
  const float right = at.x + std::max(width > 0 ? width : ImGui::GetContentRegionAvail().x, 1.0f);
  const float h = ImGui::GetTextLineHeight();
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  ImGui::PushStyleColor(ImGuiCol_Text, im_u32(colour));
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), at, ImVec2(right, at.y + h), right, right, begin, end,
                            nullptr);
  ImGui::PopStyleColor();
  // RenderTextEllipsis only draws; the Dummy is what moves the layout on.
  ImGui::Dummy(ImVec2(right - at.x, h));
  return ImGui::CalcTextSize(begin, end).x > right - at.x;
}

}  // namespace kvd
