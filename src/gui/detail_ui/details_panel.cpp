#include "gui/detail_ui/details_panel.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "base/address.h"
#include "gui/detail_ui/segment_map.h"
#include "gui/detail_ui/speed_graph.h"
#include "gui/i18n/i18n.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/widgets/format.h"

namespace kvd::ui {
namespace {

constexpr float kGap = 12;

void nothing_selected(const Palette& p) {
  const std::string text = tr("det.none");
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const ImVec2 at = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (room.x - size.x) / 2), at.y + std::max(0.0f, (room.y - size.y) / 2)));
  empty_details_label(p.sub);
}

// Painted, not laid out: a long value ends at the column's edge, without an ellipsis.
void paint_rows(ImDrawList* dl, ImVec2 top_left, float column, float bottom, const std::vector<Fact>& rows,
                const Palette& p) {
  dl->PushClipRect(top_left, ImVec2(top_left.x + column, bottom), true);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float y = top_left.y + 6 + 19 * static_cast<float>(i);
    dl->AddText(ui_font(12.0f), 12.0f, ImVec2(top_left.x + 4, y), im_u32(p.sub), rows[i].label.c_str());
    note_text(rows[i].value);
    dl->AddText(ui_font(12.5f), 12.5f, ImVec2(top_left.x + 110, y), im_u32(rows[i].colour), rows[i].value.c_str());
  }
  dl->PopClipRect();
}

}  // namespace

DetailsColumns details_columns(float width) {
  DetailsColumns c;
  c.facts = std::min(0.32f * width, 300.0f);
  c.graph = std::min(0.30f * width, 300.0f);
  c.map_left = c.facts + kGap;
  c.map_right = std::max(c.map_left, width - c.graph - kGap);
  return c;
}

std::vector<Fact> details_rows(const store::Item& row, const LiveJob& job, const Palette& p) {
  std::vector<Fact> rows;
  rows.push_back({tr("det.file"), shown_file_name(row), p.text});
  rows.push_back(size_fact(row, p));
  rows.push_back({tr("det.downloaded"), format_size(row.done), p.text});
  rows.push_back(speed_fact(job.speed, p));
  rows.push_back(time_left_fact(row, job.speed, p));
  rows.push_back({tr("det.connections"),
                  job.progress ? std::to_string(job.progress->active.load(std::memory_order_relaxed)) : std::string(),
                  p.text});
  rows.push_back(resumable_fact(row, p));
  rows.push_back({tr("det.url"), address_for_display(row.url), p.sub});
  if (!row.error.empty()) rows.push_back({tr("det.error"), row.error, p.err});
  return rows;
}

void details_panel(app::App& app, float elapsed) {
  const Palette& p = current_look().palette;
  if (app.selection.empty()) {
    nothing_selected(p);
    return;
  }
  const std::uint64_t id = app.selection.front();
  const store::Item* found = std::as_const(app).find(id);
  if (!found) return;
  const store::Item row = *found;
  const double t = ImGui::GetTime();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const float w = std::max(room.x, 1.0f), h = std::max(room.y, 1.0f);
  ImGui::Dummy(ImVec2(w, h));
  const DetailsColumns c = details_columns(w);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_rows(dl, min, c.facts, min.y + h, details_rows(row, live_job(app, id), p), p);
  paint_segment_map(app, dl, ImVec2(min.x + c.map_left, min.y), ImVec2(min.x + c.map_right, min.y + h), id, row,
                    elapsed, t);
  speed_graph(app, p, dl, ImVec2(min.x + w - c.graph, min.y), ImVec2(min.x + w, min.y + h), id, t);
}

}  // namespace kvd::ui
