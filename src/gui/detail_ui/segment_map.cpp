/*
 * Draws how much of one download's file is in place, as cells and as a strip. paint_segment_map
 * works out how many cells fit, has segment_view produce that many values and gives the same view
 * to both painters, so they agree within a frame. The view comes from the live parts of a running
 * job, from a finished row or from cached resume ranges. Eased cell values are kept in the running
 * job between frames, and each call to segment_view moves them on.
 */
#include "gui/detail_ui/segment_map.h"

#include <algorithm>
#include <cmath>

#include "engine/segments.h"
#include "gui/i18n/i18n.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"

namespace kvd::ui {
namespace {

using store::ItemStatus;

// A cell of 11 and a gap of 3 make the pitch. kTop leaves room for the title and kBottom for the
// strip.
constexpr float kPitch = 14, kCell = 11, kTop = 20, kBottom = 26;

ImU32 faded(Color c, float alpha) { return im_u32(color_from_rgb(c, alpha)); }

SegmentView from_resume(app::App& app, const store::Item& row, std::size_t cells) {
  SegmentView view;
  // A null result is treated like a size of 0: blank cells and a total of 0, which makes the
  // painters skip gaps and dots. The callback refers to the desktop and not to the row, so the
  // desktop has to outlive it.
  const app::ResumeRanges* ranges = app.resume_cache.get(row, [&desktop = app.desktop()] { desktop.repaint(); });
  view.total = ranges ? ranges->size : 0;
  if (view.total == 0) {
    view.cells.assign(cells, 0.0f);
    return view;
  }
  // A missing range becomes an idle part that has received nothing, hence pos equal to start.
  for (auto [start, end] : ranges->missing) view.parts.push_back(PartSnapshot{start, start, end, false});
  // An empty list alone would read as a complete file. With no bytes done it means the opposite,
  // so one gap spans the whole file.
  if (ranges->missing.empty() && row.done == 0) view.parts.push_back(PartSnapshot{0, 0, view.total, false});
  view.cells = segment_map(view.parts, view.total, cells);
  return view;
}

// The drawn values follow the new ones smoothly; a new cell count starts afresh.
void ease(std::vector<float>& drawn, const std::vector<float>& target, float elapsed) {
  if (drawn.size() != target.size()) {
    drawn = target;
    return;
  }
  // At 60 frames a second a cell covers about 8% of its remaining way per frame. The cap stops
  // frames longer than 0.2 s from overshooting the target.
  const float k = std::min(5 * elapsed, 1.0f);
  for (std::size_t i = 0; i < drawn.size(); ++i) drawn[i] += (target[i] - drawn[i]) * k;
}

void paint_cells(ImDrawList* dl, ImVec2 origin, const SegmentGrid& grid, const SegmentView& view, const Palette& p,
                 Color track, double t) {
  const std::size_t n = view.cells.size();
  const auto working = working_cells(view);
  for (std::size_t i = 0; i < n; ++i) {
    const auto column = static_cast<float>(i % static_cast<std::size_t>(grid.columns));
    const auto row = static_cast<float>(i / static_cast<std::size_t>(grid.columns));
    const ImVec2 a(origin.x + kPitch * column, origin.y + kTop + kPitch * row), b(a.x + kCell, a.y + kCell);
    dl->AddRectFilled(a, b, im_u32(track), 2.5f);
    const float v = view.cells[i];
    if (v > 0.002f) {
      Color base = mix_color(p.accent, p.accent2, static_cast<float>(i) / static_cast<float>(n));
      Color fill = mix_color(color_from_rgb(base, 0.55f), base, v);
      // Fills upward from the bottom edge: a value of 0.5 covers the lower 5.5 of the cell's 11.
      dl->AddRectFilled(ImVec2(a.x, b.y - kCell * v), b, im_u32(fill), 2.5f);
    }
    if (std::find(working.begin(), working.end(), i) != working.end()) {
      // Brings the sine into 0..1. The cell's index shifts the phase, so neighbouring outlines do
      // not beat together.
      const float pulse = static_cast<float>(std::sin(static_cast<double>(i) + 5 * t)) * 0.5f + 0.5f;
      const float grow = 1 + pulse;
      dl->AddRect(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow), faded(p.accent2, 0.4f + 0.6f * pulse),
                  3.5f, 0, 1.5f);
    }
  }
}

void paint_strip(ImDrawList* dl, ImVec2 min, ImVec2 max, const store::Item& row, const SegmentView& view,
                 const Palette& p, Color track, double t) {
  const ImVec2 a(min.x, max.y - 16), b(max.x, max.y - 8);
  const bool filled = row.status == ItemStatus::Done || view.total > 0;
  // The strip starts out full and the gaps are painted over it below. A finished row of unknown
  // size therefore still shows full, although nothing more is drawn for it.
  dl->AddRectFilled(a, b, im_u32(filled ? mix_color(p.accent, p.accent2, 0.5f) : track), 4);
  if (view.total == 0) return;
  const float w = b.x - a.x;
  const auto at = [&](std::uint64_t offset) {
    // The division is done in double because a float cannot hold large byte offsets exactly.
    return a.x + w * static_cast<float>(static_cast<double>(offset) / static_cast<double>(view.total));
  };
  for (std::size_t k = 0; k < view.parts.size(); ++k) {
    const PartSnapshot& part = view.parts[k];
    if (part.pos < part.end) dl->AddRectFilled(ImVec2(at(part.pos), a.y), ImVec2(at(part.end), b.y), im_u32(track));
    if (part.active) {
      const ImVec2 centre(at(part.pos), (a.y + b.y) / 2);
      const float pulse = static_cast<float>(std::sin(static_cast<double>(k) + 6 * t)) * 0.5f + 0.5f;
      dl->AddCircleFilled(centre, 7 + 3 * pulse, faded(p.accent2, 0.18f));
      dl->AddCircleFilled(centre, 4, im_u32(p.accent2));
    }
  }
}

}  // namespace

SegmentGrid segment_grid(ImVec2 size) {
  SegmentGrid g;
  // The last column needs no gap after it, so 3 is added before dividing: a width of 39 gives 42 /
  // 14 = 3 columns, which take exactly 3 * 11 + 2 * 3.
  g.columns = std::max(1, static_cast<int>(std::floor((size.x + 3) / kPitch)));
  g.rows = std::max(1, static_cast<int>(std::floor((size.y - kTop - kBottom + 3) / kPitch)));
  return g;
}

SegmentView segment_view(app::App& app, std::uint64_t id, const store::Item& row, std::size_t cells, float elapsed) {
  // A running job is looked up before the status is considered, so live data wins over the row.
  // Its progress pointer must not be null.
  auto job = app.running.find(id);
  if (job != app.running.end()) {
    const Progress& progress = *job->second.shares.progress;
    SegmentView view;
    view.total = progress.total.load(std::memory_order_relaxed);
    view.parts = progress.parts_copy();
    auto target = segment_map(view.parts, view.total, cells);
    // Changes the job's stored values, so a second call in the same frame would ease them twice.
    ease(job->second.segment_cells, target, elapsed);
    view.cells = job->second.segment_cells;
    return view;
  }
  if (row.status == ItemStatus::Done) return SegmentView{std::vector<float>(cells, 1.0f), {}, row.size.value_or(0)};
  return from_resume(app, row, cells);
}

std::vector<std::size_t> working_cells(const SegmentView& view) {
  std::vector<std::size_t> out;
  const std::size_t n = view.cells.size();
  // Besides the division by zero, this keeps n - 1 below from wrapping.
  if (view.total == 0 || n == 0) return out;
  for (const auto& part : view.parts) {
    if (!part.active) continue;
    double share = static_cast<double>(part.pos) / static_cast<double>(view.total);
    // Position 50 of 100 with 40 cells gives cell 20. A part at the very end would give 40, hence
    // the limit to the last cell. Two parts may name the same cell.
    out.push_back(std::min(static_cast<std::size_t>(share * static_cast<double>(n)), n - 1));
  }
  return out;
}

void paint_segment_map(app::App& app, ImDrawList* dl, ImVec2 min, ImVec2 max, std::uint64_t id,
                       const store::Item& row, float elapsed, double t) {
  const Palette& p = current_look().palette;
  dl->AddText(ui_font(12.0f), 12.0f, min, im_u32(p.sub), tr("det.map").c_str());
  const SegmentGrid grid = segment_grid(ImVec2(max.x - min.x, max.y - min.y));
  const SegmentView view = segment_view(app, id, row, static_cast<std::size_t>(grid.cells()), elapsed);
  // Empty cells and gaps stand out from the panel and the window alike.
  const Color track = track_color(p);
  paint_cells(dl, min, grid, view, p, track, t);
  paint_strip(dl, min, max, row, view, p, track, t);
}

}  // namespace kvd::ui
