/*
 * Draws wrapped text, popping its font, colour and wrapping again so that later widgets don't
 * inherit them.
 */
#include "gui/options_ui/page_text.h"

#include <imgui.h>

#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"

namespace kvd::ui {

void page_text(std::string_view text, float size, Color color) {
  ImGui::PushFont(ui_font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(color));
  ImGui::PushTextWrapPos(0.0f);
  // The end is passed because a string_view need not be null-terminated.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace kvd::ui
