#include "gui/toolkit/tooltip.h"

#include <imgui_internal.h>

namespace kvd {

void control_tooltip(ImGuiID id, bool hovered, bool enabled, bool pressed, std::string_view text, float wrap) {
  if (!hovered || !enabled) return;
  // Kept in the window's storage: a hover that did not go on from the last
  // frame is a new one, and a press hides the tip for the rest of it. So a
  // caller may skip this call while its control is not hovered.
  ImGuiStorage* store = ImGui::GetStateStorage();
  const ImGuiID seen = ImHashStr("##tip_seen", 0, id), gone = ImHashStr("##tip_gone", 0, id);
  const int frame = ImGui::GetFrameCount();
  if (store->GetInt(seen, -2) != frame - 1) store->SetBool(gone, false);
  store->SetInt(seen, frame);
  if (pressed) store->SetBool(gone, true);
  if (store->GetBool(gone)) return;
  ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);  // as SetTooltip
  if (wrap > 0) ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap > 0) ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void item_tooltip(std::string_view text, float wrap, bool when_disabled) {
  const ImGuiContext& g = *GImGui;
  const bool enabled = when_disabled || !(g.LastItemData.InFlags & ImGuiItemFlags_Disabled);
  const bool hovered = ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0);
  // Plain text has no id of its own: its tip is told apart by the text.
  ImGuiID id = g.LastItemData.ID;
  if (id == 0) id = ImGui::GetID(text.data(), text.data() + text.size());
  const bool pressed = hovered && (ImGui::IsItemActive() || ImGui::IsMouseDown(ImGuiMouseButton_Left) ||
                                   ImGui::IsMouseDown(ImGuiMouseButton_Right));
  control_tooltip(id, hovered, enabled, pressed, text, wrap);
}

}  // namespace kvd
