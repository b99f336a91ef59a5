#include "gui/detail_ui/details_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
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
// Nine rows fit a panel of the default height (190 less its margins): the error,
// the ninth, is read whole.
constexpr float kTop = 6, kRowStep = 18, kValueX = 110, kLabelSize = 12, kValueSize = 12.5f;
constexpr std::size_t kCutRows = 8;  // the rows cut at the column's edge; the error after them wraps

void nothing_selected(const Palette& p) {
  const std::string text = tr("det.none");
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const ImVec2 at = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (room.x - size.x) / 2), at.y + std::max(0.0f, (room.y - size.y) / 2)));
  empty_details_label(p.sub);
}

// Painted, not laid out: a long value ends at the column's edge, without an
// ellipsis, but the error wraps there. The column is a window of its own that
// scrolls when its rows are taller than the panel.
void fact_column(ImVec2 size, const std::vector<Fact>& rows, const Palette& p) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
  const bool shown = ImGui::BeginChild("##facts", size, false);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  if (shown) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const float right = top_left.x + ImGui::GetContentRegionAvail().x;
    ImFont* value_font = ui_font(kValueSize);
    float y = top_left.y + kTop, bottom = y;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      dl->AddText(ui_font(kLabelSize), kLabelSize, ImVec2(top_left.x + 4, y), im_u32(p.sub), rows[i].label.c_str());
      note_text(rows[i].value);
      const char* text = rows[i].value.c_str();
      const float wrap = i < kCutRows ? 0.0f : std::max(right - (top_left.x + kValueX), 1.0f);
      dl->AddText(value_font, kValueSize, ImVec2(top_left.x + kValueX, y), im_u32(rows[i].colour), text, nullptr, wrap);
      const float high = wrap > 0 ? value_font->CalcTextSizeA(kValueSize, FLT_MAX, wrap, text).y : kValueSize;
      bottom = y + high;
      y += kRowStep + high - kValueSize;
    }
    // What the column scrolls over: down to the last line and the margin below it.
    ImGui::Dummy(ImVec2(1, bottom - top_left.y + kTop));
  }
  ImGui::EndChild();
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
  const DetailsColumns c = details_columns(w);
  fact_column(ImVec2(c.facts, h), details_rows(row, live_job(app, id), p), p);
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(w, h));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_segment_map(app, dl, ImVec2(min.x + c.map_left, min.y), ImVec2(min.x + c.map_right, min.y + h), id, row,
                    elapsed, t);
  speed_graph(app, p, dl, ImVec2(min.x + w - c.graph, min.y), ImVec2(min.x + w, min.y + h), id, t);
}

}  // namespace kvd::ui
