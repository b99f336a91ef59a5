/*
 * Paints the rows from first up to last of the download table and handles the mouse on them. Each
 * row is one invisible button that takes the input, with backgrounds and seven clipped cells drawn
 * over it through the draw list. Clicks then update app.selection before the row's menu is built
 * from it. The bar shows a progress value that glides toward the real one, kept per download in
 * app.displayed_progress, and further frames are asked for until the two meet.
 */
#include "gui/main_window/rows.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "download/options.h"
#include "gui/i18n/i18n.h"
#include "gui/main_window/row_menu.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/paint.h"
#include "gui/toolkit/repaint.h"
#include "gui/widgets/format.h"

namespace kvd::ui {
namespace {

using store::Item;
using store::ItemStatus;

// The 16 is the margin of 8 on each side that status_cell leaves, so the two must change together.
constexpr float kBarWidth = kFixedColumns[1] - 16;  // the status cell's bar

ImU32 faded(Color c, float alpha) { return im_u32(color_from_rgb(c, alpha)); }

struct Cell {
  ImDrawList* dl;
  float x, width, top, centre;
};

void cell_text(const Cell& cell, const std::string& text, Color colour, float size = 13.0f) {
  // Unknown sizes and the like arrive as empty strings and draw nothing.
  if (text.empty()) return;
  note_text(text);
  ImFont* font = ui_font(size);
  cell.dl->AddText(font, size, ImVec2(cell.x + 8, cell.centre - size / 2), im_u32(colour), text.c_str());
}

Color category_colour(const Palette& p, std::uint8_t category) {
  switch (category) {
    case 0: return p.warn;
    case 1: return p.accent;
    case 2: return p.accent2;
    case 3: return p.ok;
    case 4: return p.err;
    default: return p.sub;
  }
}

// Draws the file type's icon, or a dot in the category's colour when there is no icon cache or no
// texture for the key.
void name_cell(const Cell& cell, const Item& row, const std::string& name, std::uint8_t category,
               const TableFrame& frame) {
  const Palette& p = frame.palette;
  std::optional<ImTextureID> texture;
  if (frame.icons) texture = frame.icons->texture(icon_key(name));
  if (texture) {
    cell.dl->AddImage(*texture, ImVec2(cell.x + 7, cell.centre - 9), ImVec2(cell.x + 25, cell.centre + 9));
  } else {
    cell.dl->AddCircleFilled(ImVec2(cell.x + 16, cell.centre), 4,
                             im_u32(category_colour(p, category)));
  }
  ImFont* font = ui_font(13.0f);
  note_text(name);
  cell.dl->AddText(font, 13.0f, ImVec2(cell.x + 32, cell.centre - 6.5f), im_u32(p.text), name.c_str());
  if (row.verified && row.status == ItemStatus::Done) {
    // The name is measured with a practically endless width, so the badge follows its full length.
    // For a long name the cell's clip cuts off both.
    float right = cell.x + 32 + font->CalcTextSizeA(13.0f, 1e9f, 0, name.c_str()).x;
    cell.dl->AddText(ui_font(10.5f), 10.5f, ImVec2(right + 6, cell.centre - 5.25f), im_u32(p.ok),
                     "\xE2\x9C\x94 SHA-256");
  }
}

// Takes a fraction, not a percentage: 0.4567 gives "45.7%".
std::string percent_text(float d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", static_cast<double>(d) * 100.0);
  return buf;
}

void bar_text(ImDrawList* dl, ImVec2 min, ImVec2 max, const std::string& text, std::span<const BarStretch> under,
              Color preferred) {
  paint_bar_text(dl, ui_font(11.5f), 11.5f, min, max, text, under, preferred);
}

// States told by text alone return from the switch. Whatever breaks out of it gets a bar: a queued
// row that is already running, and the states the default case covers.
void status_cell(const Cell& cell, const app::App& app, const Item& row, float drawn, const Palette& p) {
  auto job = app.running.find(row.id);
  bool running = job != app.running.end();
  const bool waits = app.waits_for_network(row.id);
  switch (row.status) {
    case ItemStatus::Done: return cell_text(cell, "\xE2\x9C\x94 " + tr("st.done"), p.ok);
    case ItemStatus::Error:
      if (waits) return cell_text(cell, "\xE2\x8F\xB1 " + tr("st.net_wait"), p.warn);
      return cell_text(cell, "\xE2\x9C\x96 " + tr("st.error"), p.err);
    case ItemStatus::Queued:
      if (!running) return cell_text(cell, "\xE2\x8F\xB1 " + tr("st.queued"), p.sub);
      break;
    default: break;
  }
  ImVec2 min(cell.x + 8, cell.centre - 8), max(cell.x + cell.width - 8, cell.centre + 8);
  float w = max.x - min.x;
  const Color on_bar = p.dark ? opaque(255, 255, 255) : p.text;
  const Color track = track_color(p);
  cell.dl->AddRectFilled(min, max, im_u32(track), 4);
  // Notes the colours lying beneath the bar's text, the track first. Each fill painted later must
  // be added too, so that bar_text is given what is really under it.
  std::vector<BarStretch> under{{min.x, max.x, track, track}};
  double t = ImGui::GetTime();
  // With the size unknown a block slides to and fro. phase swings between 0 and 1, and the block
  // is 0.3 of the width, so on a bar 200 wide it starts between 0 and 140 and ends at 200 at most.
  if (running && !row.size) {
    float phase = 0.5f + 0.5f * static_cast<float>(std::sin(0.8 * t));
    float left = min.x + whole_pixels(w * 0.7f * phase);
    paint_gradient_rect(cell.dl, ImVec2(left, min.y), ImVec2(left + 0.3f * w, max.y), im_u32(p.accent),
                        im_u32(p.accent2));
    under.push_back({left, left + 0.3f * w, p.accent, p.accent2});
    bar_text(cell.dl, min, max, tr("st.connecting"), under, p.text);
    return;
  }
  ImVec2 fill(min.x + whole_pixels(w * drawn), max.y);
  if (!running) {
    const Color stopped = color_from_rgb(p.sub, 0.55f);
    if (drawn > 0) {
      cell.dl->AddRectFilled(min, fill, im_u32(stopped), 4);
      // The stopped fill is translucent, so the colour noted for the text is its blend over the
      // track.
      const Color shown = over(track, stopped);
      under.push_back({min.x, fill.x, shown, shown});
    }
    bar_text(cell.dl, min, max, tr("st.stopped") + "  " + percent_text(drawn), under, on_bar);
    return;
  }
  // The gradient's far end depends on progress: at 25% it is a quarter of the way to the second
  // accent, which is reached in full only at 100%.
  const Color reached = mix_color(p.accent, p.accent2, drawn);
  paint_gradient_rect(cell.dl, min, fill, im_u32(p.accent), im_u32(reached));
  if (fill.x - min.x > 0.5f) under.push_back({min.x, fill.x, p.accent, reached});
  double phase = 0.7 * t - std::floor(0.7 * t);
  float span = std::max(fill.x - min.x, 60.0f);
  // The gloss runs from 0.3 of the span before the fill to 0.3 past its end, so it enters and
  // leaves gradually. A span of at least 60 keeps the sweep from crawling on a short fill, and the
  // clip hides what lies outside.
  float centre = min.x + whole_pixels(span * static_cast<float>(1.6 * phase - 0.3));
  cell.dl->PushClipRect(min, fill, true);
  paint_progress_gloss(cell.dl, ImVec2(centre - 24, min.y), ImVec2(centre + 24, max.y));
  cell.dl->PopClipRect();
  // job is a valid entry here, since rows that are not running returned above.
  const Progress& progress = *job->second.shares.progress;
  std::string text = percent_text(drawn);
  if (progress.verifying.load(std::memory_order_relaxed)) {
    auto verified = progress.verified.load(std::memory_order_relaxed);
    // At least 1, so that a total not yet known does not divide by zero. 150 of 600 verified shows
    // 25%.
    auto total = std::max<std::uint64_t>(progress.total.load(std::memory_order_relaxed), 1);
    text = tr("st.verifying") + "  " + std::to_string(verified * 100 / total) + "%";
  }
  bar_text(cell.dl, min, max, text, under, on_bar);
}

// Tests the last ImGui item, so it must run before any other item is submitted after the row's
// button. The cells use only the draw list and don't disturb that.
void select_on_click(app::App& app, TableState& state, std::span<const std::size_t> shown, std::size_t r) {
  const auto& rows = app.downloads.all();
  std::uint64_t id = rows[shown[r]].id;
  auto& sel = app.selection;
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
    if (io.KeyCtrl) {
      auto it = std::find(sel.begin(), sel.end(), id);
      if (it != sel.end()) sel.erase(it); else sel.push_back(id);
      state.selection_anchor = id;
    } else if (io.KeyShift && state.selection_anchor) {
      // Starts at the clicked row, so an anchor that is not among the shown rows selects just that
      // one. With the anchor at 5 and a click on 2, rows 2 to 5 are selected. The anchor stays
      // put, so the next Shift click extends from the same row.
      std::size_t p = r;
      for (std::size_t i = 0; i < shown.size(); ++i)
        if (rows[shown[i]].id == *state.selection_anchor) p = i;
      sel.clear();
      for (std::size_t i = std::min(p, r); i <= std::max(p, r); ++i) sel.push_back(rows[shown[i]].id);
    } else {
      sel.assign(1, id);
      state.selection_anchor = id;
    }
  }
  // A secondary click inside the selection keeps it, so the menu acts on all of it; one outside
  // selects that row alone.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Right) && std::find(sel.begin(), sel.end(), id) == sel.end()) {
    sel.assign(1, id);
    state.selection_anchor = id;
  }
}

}  // namespace

// "Setup.EXE" gives "exe" and "a.tar.gz" gives "gz". A name without a dot, or whose only dot comes
// first, gives an empty key. Only ASCII letters are lowered.
std::string icon_key(std::string_view name) {
  auto dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return {};
  std::string key(name.substr(dot + 1));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string time_left_text(double seconds) { return format_eta(seconds); }

// Updates shown in place. At 60 frames a second each step covers a tenth of the gap, so 0.50 moves
// to 0.51 on the way to 0.60; after a pause of a sixth of a second or more it lands at once.
float glide_toward(float& shown, float truth, float elapsed) {
  shown += (truth - shown) * std::min(elapsed * 6.0f, 1.0f);
  // The last sub-pixel steps would change the picture's numbers but no pixel, for ever.
  if (std::abs(truth - shown) * kBarWidth < 0.5f) shown = truth;
  return shown;
}

void paint_download_rows(app::App& app, TableState& state, const TableFrame& frame, std::span<const std::size_t> shown,
                         std::size_t first, std::size_t last, float width) {
  const Palette& p = frame.palette;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t r = first; r < last && r < shown.size(); ++r) {
    const Item& row = app.downloads.all()[shown[r]];
    std::string name = utf8_lossy(row.dest.filename().string());
    ImVec2 top = ImGui::GetCursorScreenPos();
    // PushID takes an int, so the 64-bit id goes in as two halves; the lower half alone could
    // repeat.
    ImGui::PushID(static_cast<int>(row.id));
    ImGui::PushID(static_cast<int>(row.id >> 32));
    // The same id the button gets, as both are made under the same id stack. rid and rid + 1 keep
    // the selection and hover fades apart.
    ImGuiID rid = ImGui::GetID("##row");
    ImGui::InvisibleButton("##row", ImVec2(width, kRowHeight));
    bool selected = std::find(app.selection.begin(), app.selection.end(), row.id) != app.selection.end();
    float sel = animate_bool(rid, selected, 0.15f);
    float hover = animate_bool(rid + 1, ImGui::IsItemHovered(), 0.10f);
    ImVec2 bottom(top.x + width, top.y + kRowHeight);
    if (r % 2 == 1) dl->AddRectFilled(top, bottom, faded(p.panel, 0.45f));
    if (hover > 0) dl->AddRectFilled(top, bottom, faded(p.hover, 0.6f * hover));
    if (sel > 0) {
      dl->AddRectFilled(top, bottom, faded(p.selection, sel));
      dl->AddRectFilled(top, ImVec2(top.x + 3, bottom.y), faded(p.accent, sel));
    }
    double speed = 0;
    if (auto job = app.running.find(row.id); job != app.running.end()) speed = job->second.speed;
    // A size that is unknown or zero can't be divided by, so such a row counts as full only when
    // done. 300 of 1200 gives 0.25, and the cap holds if more arrived than was announced.
    float truth = row.size && *row.size ? std::min(static_cast<float>(row.done) / static_cast<float>(*row.size), 1.0f)
                  : row.status == ItemStatus::Done ? 1.0f : 0.0f;
    // A row seen for the first time starts at its true progress; later frames get the stored value
    // and glide from there.
    float drawn = glide_toward(app.displayed_progress.try_emplace(row.id, truth).first->second, truth, frame.elapsed);
    // glide_toward ends exactly on truth, which is what stops these requests.
    if (drawn != truth) repaint().request_after(1.0 / 60);

    float x = top.x, centre = top.y + kRowHeight / 2;
    ImVec2 clip_min = ImGui::GetWindowPos();
    ImVec2 clip_max(clip_min.x + ImGui::GetWindowWidth(), clip_min.y + ImGui::GetWindowHeight());
    for (int c = 0; c < 7; ++c) {
      float w = c == 0 ? name_column_width(width) : kFixedColumns[c - 1];
      Cell cell{dl, x, w, top.y, centre};
      // Not intersected with the current clip (the false at the end), so the window's edges are
      // worked in by hand. The 4 on each side keeps neighbouring texts apart.
      dl->PushClipRect(ImVec2(std::max(x + 4, clip_min.x), std::max(top.y, clip_min.y)),
                       ImVec2(std::min(x + w - 4, clip_max.x), std::min(bottom.y, clip_max.y)), false);
      switch (c) {
        case 0: name_cell(cell, row, name, row_category(state, shown[r]), frame); break;
        case 1: cell_text(cell, row.size ? format_size(*row.size) : std::string(), p.text); break;
        case 2: status_cell(cell, app, row, drawn, p); break;
        case 3:
          if (app.running.contains(row.id) && speed > 0 && row.size) {
            // Zero when more was received than the stated size, rather than a subtraction below
            // zero. 600 bytes left at 200 a second gives 3 seconds.
            double left = row.done > *row.size ? 0.0 : static_cast<double>(*row.size - row.done);
            cell_text(cell, time_left_text(left / speed), p.text);
          }
          break;
        case 4: cell_text(cell, format_speed(speed), p.text); break;
        case 5: cell_text(cell, row.last_try, p.sub); break;
        case 6: cell_text(cell, row.desc, p.sub); break;
      }
      dl->PopClipRect();
      x += w;
    }
    // Comes before the popup, which is handed app.selection and needs the click already applied.
    select_on_click(app, state, shown, r);
    ImGui::SetNextWindowSizeConstraints(ImVec2(240, 0), ImVec2(240, FLT_MAX));
    if (ImGui::BeginPopupContextItem("##row_menu")) {
      download_row_menu({p.accent, p.accent2, frame.actions, row.id, row.status, row.sync,
                         app.running.contains(row.id), app.selection, queue_choices(app.settings)});
      ImGui::EndPopup();
    } else {
      // The width constraint set above was not used up by a popup, and would otherwise apply to
      // the next window begun.
      ImGui::GetCurrentContext()->NextWindowData.ClearFlags();
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
      frame.actions.push_back(act::OpenDownloadWindow{row.id});
    ImGui::PopID();
    ImGui::PopID();
  }
}

}  // namespace kvd::ui
