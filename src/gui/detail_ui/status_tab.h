#pragma once
// The Status tab of a download's window: the state line, the grid of facts, the
// progress bar, the segment map beside the speed graph, and the connections of
// a running download.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "download/options.h"
#include "gui/app/app.h"
#include "gui/detail_ui/facts.h"

namespace kvd::ui {

// The state line: verifying, error, complete, queued or stopped, receiving, connecting.
Fact download_state(const store::Item& row, const LiveJob& job, const Palette& p);

// The grid's rows, top to bottom; the renewed and repaired rows only with counts.
std::vector<Fact> status_grid_rows(const store::Item& row, const LiveJob& job, const Palette& p);

// The bar's fraction: as the download list last eased it, else the exact one.
float shown_fraction(const app::App& app, const store::Item& row);

// One line of the connections table; `index` counts from 0.
struct ConnectionRow {
  std::string number, start, got, left, state;
  Color state_colour;
  friend bool operator==(const ConnectionRow&, const ConnectionRow&) = default;
};
ConnectionRow connection_row(std::size_t index, const PartSnapshot& part, const Palette& p);

// Widths of the area beside the progress bar: the segment map left, the speed graph right.
struct MapAndGraph {
  float map = 0, graph = 0;
};
MapAndGraph split_map_and_graph(float width);

void download_status_tab(app::App& app, std::uint64_t id, const store::Item& row, float elapsed, double t,
                         float footer_height);

}  // namespace kvd::ui
