/*
 * Lays out the Status tab from top to bottom and turns a row and its job's counters into the texts
 * shown there. download_status_tab looks the job up once, draws the grid and the bar, then
 * measures the height that is left to size the map, the graph and the connections table. That
 * measuring depends on the drawing order. The functions outside the unnamed namespace compute
 * values without drawing, apart from download_status_tab itself.
 */
#include "gui/detail_ui/status_tab.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/address.h"
#include "gui/detail_ui/segment_map.h"
#include "gui/detail_ui/speed_graph.h"
#include "gui/i18n/i18n.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/paint.h"
#include "gui/widgets/format.h"

namespace kvd::ui {
namespace {

constexpr float kMapHeight = 150, kLeastMap = 80;
constexpr float kLeastRows = 3;  // connections in view before the table scrolls

using store::ItemStatus;

std::optional<double> percent_of(const store::Item& row) {
  // An unknown size and a size of 0 both have no percentage. The result is not limited to 100; the
  // bar's caller does that.
  if (!row.size || *row.size == 0) return std::nullopt;
  return static_cast<double>(row.done) * 100.0 / static_cast<double>(*row.size);
}

// "42.5%" with this many decimals.
std::string percent_text(double value, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f%%", decimals, value);
  return buf;
}

void text_in(Color colour, float size, const std::string& text) {
  note_text(text);
  ImGui::PushFont(ui_font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, im_u32(colour));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// One line, cut with an ellipsis where the cell ends.
void ellipsized(Color colour, const std::string& text) {
  note_text(text);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // At least one pixel wide, so that a column squeezed to nothing still gives a valid rectangle.
  const float right = at.x + std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float h = ImGui::GetTextLineHeight();
  ImGui::PushStyleColor(ImGuiCol_Text, im_u32(colour));
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), at, ImVec2(right, at.y + h), right, right, text.c_str(),
                            text.c_str() + text.size(), nullptr);
  ImGui::PopStyleColor();
  // RenderTextEllipsis only draws. The Dummy makes the layout count the line, without which the
  // table row would have no height for it.
  ImGui::Dummy(ImVec2(right - at.x, h));
}

void status_grid(std::uint64_t id, const std::vector<Fact>& rows, const Palette& p) {
  // Both tables use the download's id as their name; this outer ID keeps their states apart, and
  // the name keeps downloads apart.
  ImGui::PushID("grid");
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7, 2));
  if (ImGui::BeginTable(std::to_string(id).c_str(), 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    // The value column takes the remaining width, and that is where ellipsized cuts long
    // addresses.
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    for (const Fact& f : rows) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      text_in(p.sub, ImGui::GetFontSize(), f.label);
      ImGui::TableNextColumn();
      ellipsized(f.colour, f.value);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void progress_bar(const store::Item& row, float fraction, bool running, const Palette& p, double t) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 max(min.x + w, min.y + 22);
  // Reserves the bar's place in the layout, since everything below goes straight to the draw list.
  // The corner is read before this moves the cursor.
  ImGui::Dummy(ImVec2(w, 22));
  const Color track = track_color(p);
  dl->AddRectFilled(min, max, im_u32(track), 5);
  const ImVec2 fill(min.x + whole_pixels(w * fraction), max.y);
  // Lists the colours painted beneath the text, the track first and the fill over it. It has to
  // stay in step with what is drawn, because the percentage is painted with it.
  std::vector<BarStretch> under{{min.x, max.x, track, track}};
  if (row.status == ItemStatus::Done) {
    dl->AddRectFilled(min, fill, im_u32(p.ok), 5);
    if (fill.x > min.x) under.push_back({min.x, fill.x, p.ok, p.ok});
  } else {
    // The gradient ends in the colour a full bar would have at that point: at a fraction of 0.5
    // the right edge is halfway between the two accents.
    const Color reached = mix_color(p.accent, p.accent2, fraction);
    paint_gradient_rect(dl, min, fill, im_u32(p.accent), im_u32(reached));
    if (fill.x - min.x > 0.5f) under.push_back({min.x, fill.x, p.accent, reached});
    if (running && fill.x - min.x > 0.5f) {
      // The fractional part of 0.7 * t runs from 0 to 1 in about 1.4 s, one sweep of the gloss.
      const double f = 0.7 * t - std::floor(0.7 * t);
      // The centre travels from -0.3 to 1.3 of the fill's width. For a fill of 200 that is -60 to
      // 260, so the gloss, 30 to each side, starts and ends out of sight and its jump back does
      // not show.
      const float x = min.x + whole_pixels(std::max(fill.x - min.x, 60.0f) * static_cast<float>(1.6 * f - 0.3));
      // Keeps the gloss off the part of the track that is not filled yet.
      dl->PushClipRect(min, fill, true);
      paint_progress_gloss(dl, ImVec2(x - 30, min.y), ImVec2(x + 30, max.y));
      dl->PopClipRect();
    }
  }
  const std::string text = percent_text(static_cast<double>(fraction) * 100.0, 1);
  paint_bar_text(dl, ui_font(12.5f), 12.5f, min, max, text, under, p.dark ? opaque(255, 255, 255) : p.text);
}

void map_and_graph(app::App& app, std::uint64_t id, const store::Item& row, float elapsed, double t, const Palette& p,
                   float height) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // One block is reserved for both drawings, which then place themselves by screen coordinates.
  // The map starts at the left edge and the graph ends at the right one.
  ImGui::Dummy(ImVec2(w, height));
  const MapAndGraph split = split_map_and_graph(w);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_segment_map(app, dl, min, ImVec2(min.x + split.map, min.y + height), id, row, elapsed, t);
  speed_graph(app, p, dl, ImVec2(min.x + w - split.graph, min.y), ImVec2(min.x + w, min.y + height), id, t);
}

void connections_table(std::uint64_t id, const std::vector<PartSnapshot>& parts, const Palette& p) {
  ImGui::PushID("connections");
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9, 1.5f));
  if (ImGui::BeginTable(std::to_string(id).c_str(), 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableNextRow();
    for (const char* key : {"dw.conn.no", "dw.conn.start", "dw.conn.got", "dw.conn.left", "dw.conn.state"}) {
      ImGui::TableNextColumn();
      text_in(p.sub, 13.0f, tr(key));
    }
    // Only rows in view are formatted and submitted. The clipper counts on rows of equal height,
    // and the heading row is submitted before it begins, so it is not part of the count.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(parts.size()));
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const ConnectionRow r = connection_row(static_cast<std::size_t>(i), parts[static_cast<std::size_t>(i)], p);
        ImGui::TableNextRow();
        for (const std::string* cell : {&r.number, &r.start, &r.got, &r.left}) {
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(cell->c_str());
        }
        ImGui::TableNextColumn();
        text_in(r.state_colour, ImGui::GetFontSize(), r.state);
      }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

}  // namespace

Fact download_state(const store::Item& row, const LiveJob& job, const Palette& p) {
  const std::string label = tr("dw.state");
  const Progress* pr = job.progress;
  // Verifying is checked ahead of the connection states, but a row already done or failed shows
  // that even if the flag is still set.
  if (pr && pr->verifying.load(std::memory_order_relaxed) && row.status != ItemStatus::Done &&
      row.status != ItemStatus::Error) {
    // At least 1, so an unknown total does not divide by zero. With 50 of 200 bytes hashed the
    // line says 25%.
    const auto total = std::max<std::uint64_t>(pr->total.load(std::memory_order_relaxed), 1);
    const double hashed = static_cast<double>(pr->verified.load(std::memory_order_relaxed)) * 100.0 /
                          static_cast<double>(total);
    return {label, tr("st.verifying") + "  " + percent_text(hashed, 0), p.accent};
  }
  if (row.status == ItemStatus::Error) return {label, tr("st.error") + ": " + row.error, p.err};
  if (row.status == ItemStatus::Done) return {label, tr("st.done"), p.ok};
  // Without a job, any status other than queued reads as stopped, as done and error have been
  // dealt with above.
  if (!pr) return {label, tr(row.status == ItemStatus::Queued ? "st.queued" : "st.stopped"), p.sub};
  if (pr->active.load(std::memory_order_relaxed) > 0) return {label, tr("dw.receiving"), p.accent};
  return {label, tr("dw.connecting"), p.warn};
}

std::vector<Fact> status_grid_rows(const store::Item& row, const LiveJob& job, const Palette& p) {
  std::vector<Fact> rows;
  rows.push_back({tr("det.url"), address_for_display(row.url), p.sub});
  rows.push_back(download_state(row, job, p));
  rows.push_back(size_fact(row, p));
  std::string got = format_size(row.done);
  // 425 of 1000 bytes adds "(42.50%)"; with no known size the amount stands alone.
  if (auto pct = percent_of(row)) got += "  (" + percent_text(*pct, 2) + ")";
  rows.push_back({tr("det.downloaded"), got, p.text});
  rows.push_back(speed_fact(job.speed, p));
  rows.push_back(time_left_fact(row, job.speed, p));
  rows.push_back(resumable_fact(row, p));
  // These counts exist only in the live job, so their rows disappear when it stops and the grid
  // gets shorter.
  if (job.progress) {
    if (auto n = job.progress->renewals.load(std::memory_order_relaxed); n > 0)
      rows.push_back({tr("dw.renewed"), std::to_string(n), p.warn});
    if (auto n = job.progress->repaired.load(std::memory_order_relaxed); n > 0)
      rows.push_back({tr("dw.repaired"), std::to_string(n), p.warn});
  }
  return rows;
}

float shown_fraction(const app::App& app, const store::Item& row) {
  if (auto it = app.displayed_progress.find(row.id); it != app.displayed_progress.end()) return it->second;
  if (auto pct = percent_of(row)) return static_cast<float>(*pct / 100.0);
  // Reached when the size is unknown or 0: a finished download still gets a full bar.
  return row.status == ItemStatus::Done ? 1.0f : 0.0f;
}

ConnectionRow connection_row(std::size_t index, const PartSnapshot& part, const Palette& p) {
  ConnectionRow r;
  r.number = std::to_string(index + 1);
  r.start = format_size(part.start);
  // Both differences are guarded against unsigned wrap. A part with start 100, pos 150 and end 400
  // has got 50 and has 250 left.
  r.got = format_size(part.pos > part.start ? part.pos - part.start : 0);
  r.left = format_size(part.end > part.pos ? part.end - part.pos : 0);
  // Tested before `active`, so a part that has reached its end reads as done even while its
  // connection is still marked as working.
  if (part.pos >= part.end) {
    r.state = tr("dw.conn.done");
    r.state_colour = p.ok;
  } else if (part.active) {
    r.state = tr("dw.receiving");
    r.state_colour = p.accent;
  } else {
    r.state = tr("dw.conn.wait");
    r.state_colour = p.sub;
  }
  return r;
}

MapAndGraph split_map_and_graph(float width) {
  // A width of 600 gives the graph 216 and the map 372, with 12 between them. From about 667 on
  // the graph stays at 240 and the map takes the rest.
  const float graph = std::min(0.36f * width, 240.0f);
  return {std::max(width - graph - 12, 0.0f), graph};
}

void download_status_tab(app::App& app, std::uint64_t id, const store::Item& row, float elapsed, double t,
                         float footer_height) {
  const Palette& p = current_look().palette;
  const LiveJob job = live_job(app, id);
  status_grid(id, status_grid_rows(row, job, p), p);
  ImGui::Dummy(ImVec2(0, 6));
  progress_bar(row, std::clamp(shown_fraction(app, row), 0.0f, 1.0f), job.progress != nullptr, p, t);
  ImGui::Dummy(ImVec2(0, 8));
  // Copied once; the lock is let go before anything is drawn.
  const std::vector<PartSnapshot> parts = job.progress ? job.progress->parts_copy() : std::vector<PartSnapshot>{};
  // The map and the graph give up height (down to kLeastMap) so that the window
  // keeps its buttons in view and the connections at least kLeastRows rows.
  const float row_h = ImGui::GetTextLineHeight() + 3;
  // The 3 in row_h is the cell padding of connections_table, 1.5 above and below the text; the two
  // must change together.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // What has to fit under the map: the gap, two item spacings, then the heading and kLeastRows
  // rows, or the single line shown without connections. With row_h 18 the table's share is 18 * 4
  // + 4 = 76.
  const float below_map = 6 + 2 * spacing +
                          (parts.empty() ? ImGui::GetTextLineHeight() : row_h * (kLeastRows + 1) + 4) + footer_height;
  const float map = std::clamp(ImGui::GetContentRegionAvail().y - below_map, kLeastMap, kMapHeight);
  map_and_graph(app, id, row, elapsed, t, p, map);
  ImGui::Dummy(ImVec2(0, 6));
  if (parts.empty()) {
    text_in(p.sub, 12.5f, tr("dw.no_conn"));
    return;
  }
  const float content = row_h * static_cast<float>(parts.size() + 1) + 4;
  // Measured again now that the map is drawn. In a very short window the table keeps its least
  // height, even if that reaches into the footer's space.
  const float room = std::max(ImGui::GetContentRegionAvail().y - footer_height, row_h * (kLeastRows + 1) + 4);
  ImGui::PushID(static_cast<int>(id));
  // Few connections get a child just as high as their rows; more than fit scroll inside it.
  ImGui::BeginChild("##connections", ImVec2(0, std::min(content, room)), false);
  connections_table(id, parts, p);
  // ImGui wants EndChild after every BeginChild, whatever that returned.
  ImGui::EndChild();
  ImGui::PopID();
}

}  // namespace kvd::ui
