/*
 * Plots the speed samples stored in a running job, the newest at the right edge. Title, background
 * and grid lines are drawn before the job is looked up, so the frame looks the same with or
 * without data. The samples are then scaled to their own peak and turned into one list of points
 * that the shaded area, the line and the end dot share.
 */
#include "gui/detail_ui/speed_graph.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/widgets/format.h"

namespace kvd::ui {

namespace {

// The history holds at most this many samples; a full one spans the plot.
constexpr float kHistory = 240;

ImU32 faded(Color c, float alpha) { return im_u32(color_from_rgb(c, alpha)); }

void area(ImDrawList* dl, const std::vector<ImVec2>& points, float bottom, ImU32 upper, ImU32 lower) {
  const int quads = static_cast<int>(points.size()) - 1;
  // The reservation has to match what the loop writes: 4 vertices and 6 indices for each pair of
  // neighbouring points. At least two points are needed.
  dl->PrimReserve(quads * 6, quads * 4);
  // The texture's white pixel leaves the vertex colours as they are, which gives the vertical
  // fade.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  for (int i = 0; i < quads; ++i) {
    // Taken before the writes, since each PrimWriteVtx moves the current index on.
    auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    ImVec2 a = points[static_cast<std::size_t>(i)], b = points[static_cast<std::size_t>(i) + 1];
    dl->PrimWriteVtx(a, uv, upper);
    dl->PrimWriteVtx(b, uv, upper);
    dl->PrimWriteVtx(ImVec2(b.x, bottom), uv, lower);
    dl->PrimWriteVtx(ImVec2(a.x, bottom), uv, lower);
    for (int k : {0, 1, 2, 0, 2, 3}) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + k));
  }
}

}  // namespace

void speed_graph(const app::App& app, const Palette& p, ImDrawList* dl, ImVec2 min, ImVec2 max, std::uint64_t id,
                 double t) {
  dl->AddText(ui_font(12.0f), 12.0f, min, im_u32(p.sub), tr("det.speed_graph").c_str());
  const ImVec2 top_left(min.x, min.y + 20), bottom_right(max.x, max.y - 6);
  const float w = bottom_right.x - top_left.x, h = bottom_right.y - top_left.y;
  dl->AddRectFilled(top_left, bottom_right, faded(p.panel, 0.8f), p.rounding);
  for (float f : {0.25f, 0.5f, 0.75f}) {
    float y = top_left.y + h * f;
    dl->AddLine(ImVec2(top_left.x, y), ImVec2(bottom_right.x, y), faded(p.line, 0.6f), 1);
  }
  auto job = app.running.find(id);
  if (job == app.running.end() || job->second.speed_history.size() < 2) return;
  const auto& history = job->second.speed_history;

  // Starting at 1 keeps the scale above zero, so a history of zeros draws a flat line at the
  // bottom.
  float peak = 1.0f;
  for (float v : history)
    if (!std::isnan(v)) peak = std::max(peak, v);
  // Leaves headroom: the peak reaches 1 / 1.15, about 87% of the height. The label shows this
  // scale, the value at the plot's top, and not the peak.
  const float scale = peak * 1.15f;
  // 240 samples have 239 steps between them. In a plot 239 wide, the oldest of 60 samples lies 59
  // left of the right edge.
  const float step = w / (kHistory - 1);
  const std::size_t n = history.size();
  std::vector<ImVec2> points;
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    points.emplace_back(bottom_right.x - static_cast<float>(n - 1 - i) * step,
                        bottom_right.y - h * history[i] / scale);

  area(dl, points, bottom_right.y, faded(p.accent, 0.38f), faded(p.accent, 0.02f));
  dl->AddPolyline(points.data(), static_cast<int>(n), im_u32(p.accent), ImDrawFlags_None, 2);
  float pulse = 6 + 2 * (0.5f + 0.5f * static_cast<float>(std::sin(4 * t)));
  dl->AddCircleFilled(points.back(), pulse, faded(p.accent, 0.25f));
  dl->AddCircleFilled(points.back(), 3.5f, im_u32(p.accent));
  dl->AddText(ui_font(10.5f), 10.5f, ImVec2(top_left.x + 6, top_left.y + 4), im_u32(p.sub),
              format_speed(scale).c_str());
}

void empty_details_label(Color colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, im_u32(colour));
  ImGui::TextUnformatted(tr("det.none").c_str());
  ImGui::PopStyleColor();
}

}  // namespace kvd::ui
