/*
 * Edits the host patterns and their counts in place, one line per entry with its index as ImGui
 * id. The list changes length only after the loop, which keeps the references to its entries valid
 * while they are drawn.
 */
#include "gui/options_ui/per_server_table.h"

#include <imgui.h>

#include <optional>

#include "gui/i18n/i18n.h"
#include "gui/options_ui/page_widgets.h"

namespace kvd::ui {

void server_limits_table(ServerLimits& limits, bool& changed) {
  std::optional<std::size_t> remove;
  for (std::size_t i = 0; i < limits.size(); ++i) {
    auto& [pattern, count] = limits[i];
    ImGui::PushID(static_cast<int>(i));
    if (line_field("##pattern", pattern, 200, "*.ornek.com")) changed = true;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(ImGui::GetFrameHeight() * 3);  // a small number field, as the toolkit sizes one
    if (drag_number("##count", count, 1, 32)) changed = true;
    ImGui::SameLine();
    if (ImGui::SmallButton("✖")) remove = i;
    ImGui::PopID();
  }
  if (remove) {
    limits.erase(limits.begin() + static_cast<std::ptrdiff_t>(*remove));
    changed = true;
  }
  if (ImGui::Button(tr("opt.add_row").c_str())) {
    // A new entry starts with an empty pattern and a count of 2.
    limits.emplace_back("", 2);
    changed = true;
  }
}

}  // namespace kvd::ui
