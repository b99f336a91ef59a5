#pragma once
// One frame of the main window, as a list of steps: the core's tick and inbox,
// then the panels, then the actions the user chose while they were drawn, then
// when the next frame is due.
#include <chrono>
#include <functional>
#include <optional>

#include "gui/app/app.h"
#include "gui/app/ui_actions.h"
#include "gui/main_window/table.h"
#include "gui/theme/color.h"

namespace kvd::ui {

struct MainView {
  Palette palette;
  TableState table;
  FileIcons* icons = nullptr;
  std::optional<std::chrono::steady_clock::time_point> last_frame_at;
  float elapsed = 0;
  // The user asked the system window to close; the frame decides (to the tray or out).
  bool close_requested = false;
};

// The seconds after which the next frame is due: soon while anything moves.
double next_frame_after(const app::App& app);

// Draws one frame; the caller has started the toolkit's frame.
void update(app::App& app, MainView& view);

}  // namespace kvd::ui
