/*
 * Draws a bar of joined buttons with at most one chosen, and reports a click on another. The
 * choice belongs to the caller, who passes it in each frame and stores the returned index.
 * choice_pills_index measures all pills first and draws them in a second pass, because the rounded
 * end of a pill depends on whether the next one starts a new line.
 */
#include "gui/widgets/pills.h"

#include <imgui_internal.h>

#include <vector>

#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/repaint.h"

namespace kvd {

// A dark palette takes white whatever its accent. A light one takes it only at a contrast of 3 or
// more: at 2.5 the text keeps the palette's own colour.
Color on_accent_color(const Palette& palette) {
  constexpr Color white = opaque(255, 255, 255);
  if (palette.dark || contrast_ratio(white, palette.accent) >= 3.0) return white;
  return palette.text;
}

int choice_pills_index(const Palette& palette, int selected, std::span<const std::string> texts) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Left before anything is pushed, so the ID and style stacks stay balanced.
  if (window->SkipItems) return -1;
  constexpr float kTextSize = 12.5f;
  ImFont* font = ui_font(kTextSize);
  const Color on_accent = on_accent_color(palette);
  int clicked = -1;
  ImGui::PushID("##pills");
  // No horizontal spacing, so that neighbours touch; the lines of a wrapped bar keep the style's
  // vertical spacing.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
  const int last = static_cast<int>(texts.size()) - 1;
  // A pill that would run past the room left starts a new line of the bar.
  std::vector<ImVec2> sizes;
  std::vector<bool> starts_line;
  const float room = ImGui::GetContentRegionAvail().x;
  float run = 0;
  for (const std::string& s : texts) {
    const ImVec2 text = font->CalcTextSizeA(kTextSize, FLT_MAX, 0, s.c_str(), s.c_str() + s.size());
    // Ten units on each side of the text, but at least 44 wide: a text of 30 gives 50, one of 10
    // gives 44.
    sizes.emplace_back(ImMax(text.x + 20, 44.0f), 26);
    // The first pill starts a line even when it is wider than the room. With a room of 150 and
    // pills of 60, the third would reach 180, so it breaks and `run` restarts at 60.
    const bool breaks = sizes.size() == 1 || run + sizes.back().x > room;
    starts_line.push_back(breaks);
    run = breaks ? sizes.back().x : run + sizes.back().x;
  }
  for (int i = 0; i <= last; ++i) {
    const std::string& s = texts[static_cast<std::size_t>(i)];
    if (!starts_line[static_cast<std::size_t>(i)]) ImGui::SameLine(0, 0);
    const ImVec2 size = sizes[static_cast<std::size_t>(i)];
    const ImVec2 text = font->CalcTextSizeA(kTextSize, FLT_MAX, 0, s.c_str(), s.c_str() + s.size());
    const ImGuiID id = window->GetID(i);
    const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + size);
    ImGui::ItemSize(size);
    // ItemSize has already advanced the layout, so a clipped pill still keeps its place.
    if (!ImGui::ItemAdd(bb, id)) continue;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    const bool is_selected = i == selected;
    const float ts = animate_bool(id, is_selected, 0.15f);
    // Hover needs an id of its own, derived from the pill's, to stay apart from the selection's
    // animation.
    const float th = animate_bool(ImHashStr("##hover", 0, id), hovered, 0.1f);

    // Each line of the bar has its own rounded ends.
    const bool first = starts_line[static_cast<std::size_t>(i)];
    // Testing for the last pill first keeps the index i + 1 inside the vector.
    const bool end = i == last || starts_line[static_cast<std::size_t>(i) + 1];
    ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
    if (first && end) {
      corners = ImDrawFlags_RoundCornersAll;
    } else if (first) {
      corners = ImDrawFlags_RoundCornersLeft;
    } else if (end) {
      corners = ImDrawFlags_RoundCornersRight;
    }
    const float rounding = corners == ImDrawFlags_RoundCornersNone ? 0.0f : palette.rounding;
    // The accent is mixed in last, so it covers the hover colour as the selection animation
    // completes.
    const Color fill = mix_color(mix_color(palette.widget, palette.hover, th), palette.accent, ts);
    ImDrawList* dl = window->DrawList;
    dl->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(im_vec4(fill)), rounding, corners);
    dl->AddRect(bb.Min, bb.Max, ImGui::GetColorU32(im_vec4(palette.line)), rounding, corners, 1.0f);
    const Color ink = mix_color(palette.text, on_accent, ts);
    dl->AddText(font, kTextSize, ImFloor(bb.Min + (size - text) * 0.5f), ImGui::GetColorU32(im_vec4(ink)), s.c_str(),
                s.c_str() + s.size());
    if (pressed && !is_selected) clicked = i;
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  return clicked;
}

}  // namespace kvd
