#include "gui/main_window/frame.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "gui/dialogs/dialogs.h"
#include "gui/main_window/download_windows.h"
#include "gui/main_window/drop_hint.h"
#include "gui/main_window/status_bar.h"
#include "gui/main_window/toasts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/repaint.h"
#include "gui/zip_ui/bulk_host.h"
#include "gui/zip_ui/small_windows.h"
#include "gui/zip_ui/zip_window.h"

namespace kvd::ui {
namespace {

constexpr float kStatusHeight = 30;

void take_elapsed(app::App& app, MainView& view) {
  auto now = app.clock().monotonic();
  if (view.last_frame_at) {
    std::chrono::duration<float> d = now - *view.last_frame_at;
    view.elapsed = std::min(d.count(), 0.1f);
  }
  view.last_frame_at = now;
}

// ImGui 1.86 names no N key; the GLFW back-end keeps letters at their ASCII codes.
constexpr int kKeyN = 'N';

void ctrl_n(Actions& actions) {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.KeyCtrl && ImGui::IsKeyPressed(kKeyN, false)) actions.push_back(act::AddUrl{});
}

// The panels fill the whole system window: the table above, the status bar below.
void panels(app::App& app, MainView& view, Actions& actions) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, im_u32(view.palette.bg));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("##main", nullptr, kFlags);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();

  ImGui::BeginChild("##central", ImVec2(0, -kStatusHeight), false);
  bool dialog_open = app.info_dialog.has_value();
  download_table(app, view.table, TableFrame{view.palette, actions, view.elapsed, dialog_open, view.icons});
  ImGui::EndChild();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImVec2 end(at.x + ImGui::GetWindowWidth(), at.y + kStatusHeight);
  dl->AddRectFilled(at, end, im_u32(view.palette.panel));
  dl->AddLine(at, ImVec2(end.x, at.y), im_u32(view.palette.line));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 8));
  ImGui::BeginChild("##status", ImVec2(0, kStatusHeight), false, ImGuiWindowFlags_AlwaysUseWindowPadding |
                                                                      ImGuiWindowFlags_NoScrollbar);
  status_bar(app, view.palette);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::End();
}

}  // namespace

double next_frame_after(const app::App& app) {
  bool moving = !app.running.empty() || !app.toasts.empty() || app.info_dialog.has_value() ||
                !app.pending_removals.empty() || !app.open_windows.empty() || app.bulk.has_value() ||
                app.zip_window.has_value();
  return moving ? 0.016 : 1.0;
}

void update(app::App& app, MainView& view) {
  take_elapsed(app, view);
  app.tick();
  app.handle_inbox();
  app.handle_pending_adds();
  app.handle_list_files();
  drop_hint(app, view.palette);
  app.handle_dropped_items();
  Actions actions;
  app.drain_tray_commands(actions);
  app.apply_start_hidden();
  if (std::exchange(view.close_requested, false)) app.handle_close_request();
  ctrl_n(actions);
  panels(app, view, actions);
  show_dialogs(app, view.palette);
  bulk_window_step(app, view.palette);
  zip_window_step(app, view.palette);
  relink_step(app, view.palette);
  countdown_step(app, view.palette);
  download_windows(app, view.elapsed, actions);
  Actions toast_actions;
  draw_toasts(app, view.palette, toast_actions);
  run_ui_actions(app, std::move(toast_actions));
  run_ui_actions(app, std::move(actions));
  repaint().request_after(next_frame_after(app));
}

}  // namespace kvd::ui
