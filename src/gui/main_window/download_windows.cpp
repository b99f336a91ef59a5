/*
 * Draws a floating ImGui window for each id in the app's open_windows. The loop walks a copy of
 * that list, because ids of vanished downloads and closed windows are erased from the original
 * along the way.
 */
#include "gui/main_window/download_windows.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>

#include "gui/detail_ui/download_window.h"
#include "gui/toolkit/outside_text.h"
#include "gui/toolkit/placement.h"

namespace kvd::ui {
namespace {

void forget(std::vector<std::uint64_t>& open, std::uint64_t id) { std::erase(open, id); }

}  // namespace

std::string download_window_title(const store::Item& row) {
  std::string name = row.dest.filename().string();
  if (row.status == store::ItemStatus::Done) return name;
  // An unknown or zero size counts as 0 percent, which also keeps the division from a zero
  // divisor; 50 of 200 bytes gives 25.
  double percent = row.size && *row.size ? static_cast<double>(row.done) * 100.0 / static_cast<double>(*row.size) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.0f%%  ", percent);
  return text + name;
}

void download_windows(app::App& app, float elapsed, Actions& actions) {
  const std::vector<std::uint64_t> ids = app.open_windows;
  for (std::uint64_t id : ids) {
    const store::Item* found = app.find(id);
    if (!found) {
      forget(app.open_windows, id);
      continue;
    }
    // A copy, since download_window gets the app itself to work on and `found` points into its
    // data.
    const store::Item row = *found;
    // The id keeps the window in place while its title changes.
    const std::string window_id = "indirme-penceresi" + std::to_string(id);
    ImGui::SetNextWindowSize(ImVec2(kDownloadWindowWidth, kDownloadWindowHeight), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(kDownloadWindowMinWidth, 0), ImVec2(FLT_MAX, FLT_MAX));
    keep_next_window_inside("###" + window_id);
    bool open = true;
    if (begin_window_text(download_window_title(row), window_id, &open))
      download_window(app, id, row, elapsed, ImGui::GetTime(), actions);
    // ImGui wants End after every Begin, even when the window is collapsed and its body was
    // skipped.
    ImGui::End();
    if (!open) forget(app.open_windows, id);
  }
}

}  // namespace kvd::ui
