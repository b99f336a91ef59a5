#pragma once
// The recent speed of one running download as a filled line chart, and the
// placeholder of a details panel with nothing selected.
#include <imgui.h>

#include <cstdint>

#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// Reads the download's speed history; draws title, background and grid alone
// while it has fewer than two samples or does not run.
void speed_graph(const app::App& app, const Palette& palette, ImDrawList* dl, ImVec2 min, ImVec2 max,
                 std::uint64_t id, double t);

void empty_details_label(Color colour);

}  // namespace kvd::ui
