#include "gui/options_ui/page_widgets.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "base/address.h"
#include "gui/options_ui/number_field.h"

namespace kvd::ui {
namespace {

constexpr float kDragSpeed = 0.25f;

// ImGui 1.86's multi-line field has no hint: the placeholder is painted over it.
void placeholder_over_last_item(std::string_view placeholder) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 at(ImGui::GetItemRectMin().x + style.FramePadding.x, ImGui::GetItemRectMin().y + style.FramePadding.y);
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), placeholder.data(),
                                      placeholder.data() + placeholder.size());
}

// The stored address as the edit going on began: every keystroke is stored, so the
// text is matched against this one, not the one the last keystroke left. Only one
// field is edited at a time.
struct EditStart {
  ImGuiID field = 0;
  std::string stored;
};
EditStart& edit_start() {
  static EditStart start;
  return start;
}

}  // namespace

bool address_field(std::string& stored, const std::function<bool(std::string& shown)>& field) {
  const std::string before = stored;
  std::string shown = address_for_display(stored);
  const bool edited = field(shown);
  EditStart& start = edit_start();
  const ImGuiID id = ImGui::GetItemID();
  const bool active = ImGui::IsItemActive();
  if (active && (ImGui::IsItemActivated() || start.field != id)) start = {id, before};
  if (!active && start.field == id) start = {};
  if (edited) stored = address_from_shown(shown, active ? start.stored : before);
  return edited;
}

float field_width(float cap) { return std::min(ImGui::GetContentRegionAvail().x, cap); }

bool line_field(const char* id, std::string& text, float width, std::string_view placeholder) {
  ImGui::SetNextItemWidth(width);
  if (placeholder.empty()) return ImGui::InputText(id, &text);
  const std::string hint(placeholder);
  return ImGui::InputTextWithHint(id, hint.c_str(), &text);
}

bool lines_field(const char* id, std::string& text, float width, int lines, std::string_view placeholder) {
  const float height = ImGui::GetTextLineHeight() * static_cast<float>(lines) + ImGui::GetStyle().FramePadding.y * 2;
  const bool edited = ImGui::InputTextMultiline(id, &text, ImVec2(width, height));
  if (text.empty() && !placeholder.empty() && !ImGui::IsItemActive()) placeholder_over_last_item(placeholder);
  return edited;
}

bool drag_number(const char* id, std::uint64_t& value, std::uint64_t min, std::uint64_t max, std::string_view suffix) {
  const std::uint64_t before = value;
  number_field(id, value, min, max, kDragSpeed, with_suffix(value, suffix));
  // A stored value outside the range (written by hand) stays until the field is used.
  return value != before;
}

bool drag_number(const char* id, std::uint32_t& value, std::uint32_t min, std::uint32_t max, std::string_view suffix) {
  const std::uint32_t before = value;
  number_field(id, value, min, max, kDragSpeed, with_suffix(value, suffix));
  return value != before;
}

}  // namespace kvd::ui
