#pragma once
// One frame of the main window, as a list of steps: the core's tick and inbox,
// then the panels, then the actions the user chose while they were drawn, then
// when the next frame is due.
#include <chrono>
#include <functional>
#include <optional>

#include "gui/app/app.h"
#include "gui/app/ui_actions.h"
#include "gui/main_window/menu_bar.h"
#include "gui/main_window/panels.h"
#include "gui/main_window/table.h"
#include "gui/main_window/toasts.h"
#include "gui/main_window/toolbar.h"
#include "gui/theme/color.h"
#include "gui/widgets/toolbar_items.h"

namespace kvd::ui {

// The panels' sizes between frames, and where they were drawn last.
struct PanelsState {
  float menu_height = 0, toolbar_height = 0, status_height = 0;  // fitted to their content
  PanelSize details{190, 140, 360};
  PanelSize side{190, 150, 300};
  ImRect menu, toolbar, status, details_rect, side_rect, central;
};

struct MainView {
  Palette palette;
  std::vector<ThemeFile> themes;  // the theme list of the View menu
  bool system_dark = true;        // the desktop prefers dark (for following it)
  PanelsState panels;
  MenuBarState menu;
  ToolbarView toolbar;
  TableState table;
  ToolbarEdit toolbar_edit;  // the customisation window's list while it is open
  ToastLayers toasts;
  FileIcons* icons = nullptr;
  std::optional<std::chrono::steady_clock::time_point> last_frame_at;
  float elapsed = 0;
  // The user asked the system window to close; the frame decides (to the tray or out).
  bool close_requested = false;
};

// The seconds after which the next frame is due: soon while anything moves.
double next_frame_after(const app::App& app);

// The six panels, outside in: menu bar, toolbar, status bar, details, side
// panel, table; their bodies push the user's choices into `actions`.
void draw_panels(app::App& app, MainView& view, Actions& actions);

// Draws one frame; the caller has started the toolkit's frame.
void update(app::App& app, MainView& view);

}  // namespace kvd::ui
