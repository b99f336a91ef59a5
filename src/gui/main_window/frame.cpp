#include "gui/main_window/frame.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "gui/crash_ui/crash_ui.h"
#include "gui/detail_ui/details_panel.h"
#include "gui/dialogs/dialogs.h"
#include "gui/main_window/download_windows.h"
#include "gui/main_window/drop_hint.h"
#include "gui/main_window/menu_bar.h"
#include "gui/main_window/side_panel.h"
#include "gui/main_window/status_bar.h"
#include "gui/main_window/toasts.h"
#include "gui/main_window/toolbar.h"
#include "gui/options_ui/options_window.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/repaint.h"
#include "gui/update_ui/update_window.h"
#include "gui/zip_ui/bulk_host.h"
#include "gui/zip_ui/small_windows.h"
#include "gui/zip_ui/toolbar_customize.h"
#include "gui/zip_ui/zip_window.h"

namespace kvd::ui {
namespace {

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

// One host window over the whole system window; the panels are its children.
void host_window(const Palette& palette) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, im_u32(palette.bg));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("##main", nullptr, kFlags);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
}

}  // namespace

void draw_panels(app::App& app, MainView& view, Actions& actions) {
  const Palette& p = view.palette;
  PanelsState& ps = view.panels;
  host_window(p);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  PanelLayout layout(ImRect(vp->WorkPos, ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y)));
  // ImGui 1.86 fills the bar with its own colour when the window begins, and the
  // bar's items reach 4 points below the frame height.
  ImGui::PushStyleColor(ImGuiCol_MenuBarBg, im_u32(p.toolbar));
  ps.menu = layout.top("##menu_bar", ps.menu_height, ImGui::GetFrameHeight() + 4 + 2 * 3,
                       {{6, 3}, p.toolbar, 0, {}, ImGuiWindowFlags_MenuBar},
                       [&] { menu_bar(app, view.menu, MenuBarFrame{view.palette, view.themes, actions}); });
  ImGui::PopStyleColor();
  ps.toolbar = layout.top("##toolbar", ps.toolbar_height, toolbar_height(app.settings) + 2 * 4,
                          {{8, 4}, p.toolbar, 1, p.line}, [&] { toolbar_panel(app, view.toolbar, p, actions); });
  ps.status = layout.bottom("##status_bar", ps.status_height, status_bar_height() + 2 * 4, {{10, 4}, p.toolbar},
                            [&] { status_bar(app, p); });
  ps.details_rect = ps.side_rect = ImRect();
  if (app.settings.show_details) {
    ps.details_rect = layout.bottom_resizable("##details", ps.details, {{12, 12}, p.bg, 1, p.line},
                                              [&] { details_panel(app, view.elapsed); });
  }
  if (app.settings.show_categories) {
    PanelFrame side{{8, 8}, p.panel};
    side.scrolls = true;  // the queues stay reachable in a low window
    ps.side_rect = layout.left_resizable("##categories", ps.side, side, [&] { side_panel(app, p, view.table); });
  }
  ps.central = layout.central("##downloads", {{0, 0}, p.bg}, [&] {
    bool dialog_open = app.info_dialog.has_value() || app.add_url.has_value();
    download_table(app, view.table, TableFrame{p, actions, view.elapsed, dialog_open, view.icons});
  });
  layout.finish();
  ImGui::End();
}

namespace {

// The windows the main window hosts, after the panels, in this order: the
// dialogs; the batch window and the remote-ZIP window; the toolbar-customisation
// and re-link windows; the end-of-queue countdown; the queue-rename window; the
// update window; the crash-report and feedback windows; the download windows,
// then the toasts, whose buttons fill `toast_actions`. (Those not built yet get
// their one call here as they come.)
void hosted_windows(app::App& app, MainView& view, Actions& actions, Actions& toast_actions) {
  show_dialogs(app, view.palette, [&] { options_window_step(app, view.palette, {view.themes, view.system_dark}); });
  bulk_window_step(app, view.palette);
  zip_window_step(app, view.palette);
  toolbar_customize_step(app, view.palette, view.toolbar_edit);
  relink_step(app, view.palette);
  countdown_step(app, view.palette);
  queue_rename_step(app, view.palette);
  update_window_step(app, view.palette);
  crash_window_step(app, view.palette);
  feedback_step(app, view.palette);
  download_windows(app, view.elapsed, actions);
  draw_toasts(app, view.palette, toast_actions, view.toasts);
}

}  // namespace

double next_frame_after(const app::App& app) {
  bool moving = !app.running.empty() || !app.toasts.empty() || app.info_dialog.has_value() ||
                !app.pending_removals.empty() || !app.open_windows.empty() || app.bulk.has_value() ||
                app.zip_window.has_value() || app.options_open;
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
  draw_panels(app, view, actions);
  Actions toast_actions;
  hosted_windows(app, view, actions, toast_actions);
  run_ui_actions(app, std::move(toast_actions));
  run_ui_actions(app, std::move(actions));
  repaint().request_after(next_frame_after(app));
}

}  // namespace kvd::ui
