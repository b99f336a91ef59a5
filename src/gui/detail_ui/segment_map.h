#pragma once
// Which parts of one download's file are in place: a grid of cells filled from
// the bottom by the share of their bytes that has arrived, the cells where a
// connection works outlined in a pulse, and a strip of the whole file below with
// its gaps and a dot per working connection.
#include <imgui.h>

#include <cstdint>
#include <vector>

#include "download/options.h"
#include "gui/app/app.h"

namespace kvd::ui {

struct SegmentGrid {
  int columns = 1, rows = 1;
  int cells() const { return columns * rows; }
};
// The cells that fit a widget of this size (at least one).
SegmentGrid segment_grid(ImVec2 size);

// What one frame of the map draws.
struct SegmentView {
  std::vector<float> cells;  // 0..1 each
  std::vector<PartSnapshot> parts;
  std::uint64_t total = 0;
};
// The cells of the running job (eased toward the new values), of a finished
// download, or of the resume file by the core's cache (never read here).
SegmentView segment_view(app::App& app, std::uint64_t id, const store::Item& row, std::size_t cells, float elapsed);

// The cells a connection works in: pos / total of the cell count, per active part.
std::vector<std::size_t> working_cells(const SegmentView& view);

void paint_segment_map(app::App& app, ImDrawList* dl, ImVec2 min, ImVec2 max, std::uint64_t id,
                       const store::Item& row, float elapsed, double t);

}  // namespace kvd::ui
