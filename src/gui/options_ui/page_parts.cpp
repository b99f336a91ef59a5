/*
 * Gives the Options pages their secondary text, right alignment and spaced separators, working
 * from ImGui's current cursor and style and restoring what it pushes.
 */
#include "gui/options_ui/page_parts.h"

#include <imgui.h>

#include <algorithm>

#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"

namespace kvd::ui {

void sub_text(const Palette& palette, float size, std::string_view text, bool wrap) {
  if (size > 0) ImGui::PushFont(ui_font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(palette.sub));
  if (wrap) {
    ImGui::PushTextWrapPos(0);
  } else {
    ImGui::AlignTextToFramePadding();
  }
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (size > 0) ImGui::PopFont();
}

void to_right_end(float width) {
  ImGui::SameLine();
  // With 300 left and a width of 80 the cursor moves by 220; with too little room it stays put
  // instead of moving back over earlier items.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - width));
}

void spaced_separator(float spacing) {
  const float gap = spacing - ImGui::GetStyle().ItemSpacing.y;
  // Even an empty Dummy would add ImGui's item spacing, so none is drawn without a gap.
  if (gap > 0) ImGui::Dummy(ImVec2(0, gap));
  ImGui::Separator();
  if (gap > 0) ImGui::Dummy(ImVec2(0, gap));
}

}  // namespace kvd::ui
