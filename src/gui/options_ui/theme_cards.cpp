/*
 * Paints themes as clickable cards and hands a pick back to the caller. theme_card_row lays out
 * one row and writes the pick; theme_card handles one card, taking the click first, then easing
 * hover and selection, then painting. The miniature uses the palette of the card's own theme,
 * while the border and the name use the window's palette, so they match the page around them.
 */
#include "gui/options_ui/theme_cards.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/repaint.h"
#include "gui/toolkit/tooltip.h"

namespace kvd::ui {
namespace {

constexpr float kPreviewHeight = 78;
// How full each bar is drawn; the bar at 1.0 takes the ok colour instead of an accent mix.
constexpr float kBarFractions[] = {0.85f, 0.5f, 1.0f, 0.25f};

ImU32 col(Color c) { return ImGui::GetColorU32(im_vec4(c)); }

// The window in miniature: title strip, side panel, four progress bars, five dots.
void paint_preview(ImDrawList* dl, const ImRect& r, const Palette& t) {
  dl->AddRectFilled(r.Min, r.Max, col(t.bg), 6);
  dl->AddRectFilled(r.Min, ImVec2(r.Max.x, r.Min.y + 12), col(t.toolbar), 6);
  dl->AddRectFilled(ImVec2(r.Min.x, r.Min.y + 12), ImVec2(r.Min.x + 34, r.Max.y), col(t.panel));
  for (int i = 0; i < 4; ++i) {
    // Tops at 20, 33, 46 and 59, so the last bar ends at 65, inside a preview 78 high.
    const float top = r.Min.y + 20 + 13.0f * static_cast<float>(i);
    const float left = r.Min.x + 42, right = r.Max.x - 8;
    dl->AddRectFilled(ImVec2(left, top), ImVec2(right, top + 6), col(t.widget), 3);
    const float f = kBarFractions[i];
    const Color fill = f >= 1.0f ? t.ok : mix_color(t.accent, t.accent2, f);
    dl->AddRectFilled(ImVec2(left, top), ImVec2(left + (right - left) * f, top + 6), col(fill), 3);
  }
  const Color dots[] = {t.accent, t.accent2, t.ok, t.warn, t.err};
  for (int k = 0; k < 5; ++k)
    dl->AddCircleFilled(ImVec2(r.Min.x + 8 + 9.0f * static_cast<float>(k), r.Min.y + 6), 3, col(dots[k]));
}

bool theme_card(const ThemeFile& theme, bool selected, const Palette& window) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImGuiID id = w->GetID(theme.id.c_str());
  const ImVec2 origin = w->DC.CursorPos;
  const ImRect cell(origin, origin + ImVec2(kCardWidth, kCardHeight));
  // Claimed before the clipping test, so cards out of view still hold their place.
  ImGui::ItemSize(cell.GetSize());
  if (!ImGui::ItemAdd(cell, id)) return false;
  bool hovered = false, held = false;
  const bool clicked = ImGui::ButtonBehavior(cell, id, &hovered, &held);

  // Each animation has an ID of its own, seeded with the card's, so hover and selection do not
  // share progress.
  const float h = animate_bool(ImHashStr("hover", 0, id), hovered, 0.15f);
  const float s = animate_bool(ImHashStr("selected", 0, id), selected, 0.2f);
  // The inset shrinks from 2 to 0 on hover, so the preview grows from 146 x 74 to 150 x 78 inside
  // a cell that stays the same size.
  const float d = 2 - 2 * h;
  const ImRect r(origin + ImVec2(d, d), origin + ImVec2(kCardWidth - d, kPreviewHeight - d));
  ImDrawList* dl = w->DrawList;
  paint_preview(dl, r, palette_from_theme(theme));
  // Hover alone takes the border 0.6 of the way to the accent at width 1; selection takes it all
  // the way, at width 2.5.
  dl->AddRect(r.Min, r.Max, col(mix_color(window.line, window.accent, std::max(s, 0.6f * h))), 6, 0, 1 + 1.5f * s);

  const std::string name = theme_display_name(theme);
  ImFont* font = ui_font(12.0f);
  const ImVec2 size = font->CalcTextSizeA(12.0f, FLT_MAX, 0, name.c_str());
  // 75 is half the card's width, and 91 falls in the strip between the preview's end at 78 and the
  // card's at 100.
  dl->AddText(font, 12.0f, origin + ImVec2(75 - size.x / 2, 91 - size.y / 2), col(selected ? window.accent : window.text),
              name.c_str());
  if (hovered) control_tooltip(id, hovered, true, held || clicked, theme_card_tooltip(theme));
  return clicked;
}

}  // namespace

int theme_card_columns(float available) {
  // The last card needs no gap after it, so one gap is added before dividing: 466 gives 474 / 158
  // = 3 cards, and 465 gives 2.
  return std::max(1, static_cast<int>(std::floor((available + kCardGap) / (kCardWidth + kCardGap))));
}

std::string theme_card_tooltip(const ThemeFile& theme) { return theme.source + " \u00B7 " + theme.license; }

bool theme_card_row(std::span<const ThemeFile> row, std::string_view current_id, const Palette& window,
                    std::string& theme, bool& follow_system) {
  bool changed = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, kCardGap);
    // Goes on after a click as well, so the rest of the row is still drawn in that frame.
    if (!theme_card(row[i], row[i].id == current_id, window)) continue;
    theme = row[i].id;
    follow_system = false;
    changed = true;
  }
  return changed;
}

}  // namespace kvd::ui
