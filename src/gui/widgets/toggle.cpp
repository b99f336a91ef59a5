/*
 * Draws an on/off switch through ImGui's internal item calls: it reserves the space, takes the
 * click, flips the caller's bool, then paints track and knob from one animation fraction.
 */
#include "gui/widgets/toggle.h"

#include <imgui_internal.h>

#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/repaint.h"

namespace kvd {

bool toggle_switch(const Palette& palette, bool& value, std::string_view id_text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiID id = window->GetID(id_text.data(), id_text.data() + id_text.size());
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + kToggleSize);
  ImGui::ItemSize(kToggleSize);
  // The space is already reserved, so a clipped switch keeps its place in the layout but cannot
  // flip.
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false, held = false;
  const bool flipped = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  if (flipped) value = !value;

  const float t = animate_bool(id, value, kToggleSeconds);
  const Color off = mix_color(palette.widget, palette.line, 0.6f);
  const Color track = mix_color(off, palette.accent, t);
  const float h = bb.GetHeight();
  ImDrawList* dl = window->DrawList;
  dl->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(im_vec4(track)), h / 2);
  // At 38 by 21 the knob's centre runs from 10.5 to 27.5 pixels from the left edge.
  const float x = (1 - t) * (bb.Min.x + h / 2) + t * (bb.Max.x - h / 2);
  const float radius = h / 2 - 3 + (hovered ? 0.8f : 0.0f);
  dl->AddCircleFilled(ImVec2(x, bb.GetCenter().y), radius, ImGui::GetColorU32(IM_COL32_WHITE));
  return flipped;
}

}  // namespace kvd
