#pragma once
// The bottom panel of the main window: the facts of the first selected download
// on the left, its segment map in the middle, its speed graph on the right; an
// invitation to select one when nothing is selected.
#include <vector>

#include "gui/app/app.h"
#include "gui/detail_ui/facts.h"

namespace kvd::ui {

// The three columns across a panel `width` points wide.
struct DetailsColumns {
  float facts = 0, map_left = 0, map_right = 0, graph = 0;  // map edges from the panel's left
};
DetailsColumns details_columns(float width);

// The fact column's rows: eight, and the error when the row has one.
std::vector<Fact> details_rows(const store::Item& row, const LiveJob& job, const Palette& p);

// Draws into the current window, which the caller sized, filled and outlined.
// `elapsed`: seconds since the last frame, at most 0.1.
void details_panel(app::App& app, float elapsed);

}  // namespace kvd::ui
