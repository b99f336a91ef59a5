#include "gui/options_ui/number_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "gui/widgets/format.h"

namespace kvd::ui {
namespace {

constexpr float kUnsizedMinWidth = 120;

// The field's text goes through printf: a literal percent sign must be doubled.
std::string as_format(const std::string& shown) {
  std::string out;
  for (char c : shown) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

template <class T>
NumberEdit drag(std::string_view id, ImGuiDataType type, T& value, T min, T max, float speed, const std::string& shown,
                float width, float height) {
  const std::string label(id);
  const std::string format = as_format(shown);
  // Unsized (and no width set by the caller): as wide as its text needs, never
  // wider than the room left; ImGui's default is two thirds of the window.
  const bool caller_sized = (GImGui->NextItemData.Flags & ImGuiNextItemDataFlags_HasWidth) != 0;
  if (width <= 0 && !caller_sized) {
    const float text = ImGui::CalcTextSize(shown.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
    width = std::min(std::max(text + 24, kUnsizedMinWidth), ImGui::GetContentRegionAvail().x);
  }
  if (width > 0) ImGui::SetNextItemWidth(width);
  // The height comes from the frame padding: the toolkit has no height of its own for the field.
  const bool tall = height > ImGui::GetFrameHeight();
  if (tall) {
    const float pad_y = (height - ImGui::GetFontSize()) / 2;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad_y));
  }
  NumberEdit edit;
  edit.changed = ImGui::DragScalar(label.c_str(), type, &value, speed, &min, &max, format.c_str(),
                                   ImGuiSliderFlags_AlwaysClamp);
  edit.finished = ImGui::IsItemDeactivatedAfterEdit();
  if (tall) ImGui::PopStyleVar();
  return edit;
}

}  // namespace

NumberEdit number_field(std::string_view id, std::uint64_t& value, std::uint64_t min, std::uint64_t max, float speed,
                        const std::string& shown, float width, float height) {
  return drag(id, ImGuiDataType_U64, value, min, max, speed, shown, width, height);
}

NumberEdit number_field(std::string_view id, std::uint32_t& value, std::uint32_t min, std::uint32_t max, float speed,
                        const std::string& shown, float width, float height) {
  return drag(id, ImGuiDataType_U32, value, min, max, speed, shown, width, height);
}

NumberEdit number_field(std::string_view id, std::uint8_t& value, std::uint8_t min, std::uint8_t max, float speed,
                        const std::string& shown, float width, float height) {
  return drag(id, ImGuiDataType_U8, value, min, max, speed, shown, width, height);
}

bool time_fields(std::string_view id, store::TimeOfDay& t, float width, float height) {
  ImGui::PushID(id.data(), id.data() + id.size());
  bool moved = number_field("##h", t[0], 0, 23, 0.25f, two_digit_formatter(t[0]), width, height).changed;
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(":");
  ImGui::SameLine();
  moved |= number_field("##m", t[1], 0, 59, 0.25f, two_digit_formatter(t[1]), width, height).changed;
  ImGui::PopID();
  return moved;
}

std::string with_suffix(std::uint64_t value, std::string_view suffix) {
  return std::to_string(value) + std::string(suffix);
}

}  // namespace kvd::ui
