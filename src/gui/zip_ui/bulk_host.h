#pragma once
// The batch-download window's host: the window's frame while `bulk` holds a state,
// and the addresses its body hands back turned into downloads of the shown queue.
#include <optional>
#include <string>
#include <vector>

#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// What the batch window's body hands back: addresses to add, and whether the
// shown queue starts with them.
struct BulkAdd {
  std::vector<std::string> addresses;
  bool start = false;
};

// One download per address (named after the address, "indirme" when it names
// nothing), none started; with `start` the shown queue starts. A notice tells
// how many were added, also when none were.
void add_bulk_addresses(app::App& app, const BulkAdd& add);

void bulk_window_step(app::App& app, const Palette& palette);

}  // namespace kvd::ui
