#pragma once
// The batch window's contents: the mode pills, the section of the mode (numbered
// addresses, an address list, or the site grabber with its projects, settings and
// offline copy), the message line, the result table with its filters and the
// footer. It draws from one BulkState and hands back what its host must do.
#include <optional>
#include <string>
#include <vector>

#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// Addresses to add, and whether the shown queue starts with them.
struct BulkAdd {
  std::vector<std::string> addresses;
  bool start = false;
};

// What one frame of the window hands to its host.
struct BulkOutputs {
  bool offline_start = false;  // the offline copy's button: ask for a folder
  std::optional<BulkAdd> add;
  bool close = false;                      // Cancel
  std::optional<app::BulkState> replace;  // a fresh state in place of this one (Paste)
};

void bulk_window(const Palette& palette, app::BulkState& state, app::App& app, BulkOutputs& out);

// The host's steps around the window, once a frame.
// The project list the file gave, when a new one arrived (asked for on the first frame).
void take_projects(app::BulkState& state, app::App& app);
// A finished scan's links become the rows (all ticked), or its error the message.
void collect_scan(app::BulkState& state);
// A finished offline copy's outcome becomes the job's result.
void collect_offline(app::BulkState& state);
// The copy into the folder the chooser answered with, once it answered.
void start_offline_copy(app::BulkState& state, app::App& app);

}  // namespace kvd::ui
