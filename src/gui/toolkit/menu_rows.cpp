/*
 * Draws menu rows by hand into the window's draw list, across the full available width. Both kinds
 * of row go the same way: add_row reserves the space and registers the item, ButtonBehavior reads
 * the mouse, and then background, icon or box, and label are painted in that order so that each
 * lies over the one before. The label also serves as the id, so rows under the same id stack entry
 * need different labels.
 */
#include <imgui_internal.h>

#include <cmath>

#include "gui/toolkit/fonts.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"

namespace kvd {
namespace {

struct Row {
  ImRect bb;
  ImGuiID id = 0;
  bool visible = false;
};

// A row in a window that skips its items keeps `visible` false and takes no space. A row that is
// merely clipped does take its space, so the layout and scroll height stay the same.
Row add_row(std::string_view label) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  Row row;
  if (window->SkipItems) return row;
  row.id = window->GetID(label.data(), label.data() + label.size());
  const ImVec2 size(ImGui::GetContentRegionAvail().x, kMenuRowHeight);
  // The rectangle is taken before ItemSize, which moves the cursor on to the next row.
  row.bb = ImRect(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  row.visible = ImGui::ItemAdd(row.bb, row.id);
  return row;
}

// Text starts 38 from the row's left edge, clear of the icon that ends at 26. Flooring the
// position puts the glyphs on whole pixels.
void draw_label(ImDrawList* dl, const Row& row, std::string_view label, Color c) {
  ImFont* font = ui_font(kMenuRowText);
  const ImVec2 size = font->CalcTextSizeA(kMenuRowText, FLT_MAX, 0, label.data(), label.data() + label.size());
  const ImVec2 at(row.bb.Min.x + 38, row.bb.GetCenter().y - size.y / 2);
  dl->AddText(font, kMenuRowText, ImFloor(at), im_u32(c), label.data(), label.data() + label.size());
}

Color text_color() { return from_im_vec4(ImGui::GetStyle().Colors[ImGuiCol_Text]); }

}  // namespace

bool menu_item_with_icon(bool enabled, IconKind kind, std::string_view label, std::string_view shortcut, Color a,
                         Color b) {
  Row row = add_row(label);
  if (!row.visible) return false;
  bool hovered = false, held = false, clicked = false;
  // A disabled row skips ButtonBehavior, so all three flags stay false and it can neither light up
  // nor be clicked.
  if (enabled) clicked = ImGui::ButtonBehavior(row.bb, row.id, &hovered, &held);
  const Look& look = current_look();
  const Color text = text_color(), weak = look.weak_text;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Requiring hover as well drops the pressed fill when the mouse is dragged off the row with the
  // button down.
  if (enabled && held && hovered) {
    Color s = from_im_vec4(ImGui::GetStyle().Colors[ImGuiCol_TextSelectedBg]);
    // The colour is premultiplied, so alpha and the colour bytes shrink together; an alpha of 200
    // becomes 110.
    auto scale = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * 0.55f)); };
    dl->AddRectFilled(row.bb.Min, row.bb.Max, im_u32(Color{scale(s.r), scale(s.g), scale(s.b), scale(s.a)}), 4);
  } else if (enabled && hovered) {
    dl->AddRectFilled(row.bb.Min, row.bb.Max, im_u32(look.palette.hover), 4);
  }
  // The centre at 18 and half side of 8 put the icon from 10 to 26 across the row.
  const ImVec2 c(row.bb.Min.x + 18, row.bb.GetCenter().y);
  paint_icon(dl, c - ImVec2(8, 8), c + ImVec2(8, 8), kind, enabled ? a : weak, enabled ? b : weak);
  draw_label(dl, row, label, enabled ? text : weak);
  if (!shortcut.empty()) {
    ImFont* font = ui_font(12.5f);
    const char* e = shortcut.data() + shortcut.size();
    const ImVec2 size = font->CalcTextSizeA(12.5f, FLT_MAX, 0, shortcut.data(), e);
    // Right-aligned, ending 10 before the edge: in a row 200 wide, a shortcut 40 wide starts at
    // 150.
    const ImVec2 at(row.bb.Max.x - 10 - size.x, row.bb.GetCenter().y - size.y / 2);
    dl->AddText(font, 12.5f, ImFloor(at), im_u32(weak), shortcut.data(), e);
  }
  if (enabled && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return enabled && clicked;
}

bool view_menu_item_with_icon(bool& value, std::string_view label, Color accent) {
  Row row = add_row(label);
  if (!row.visible) return false;
  bool hovered = false, held = false;
  const bool clicked = ImGui::ButtonBehavior(row.bb, row.id, &hovered, &held);
  const Look& look = current_look();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (hovered) dl->AddRectFilled(row.bb.Min, row.bb.Max, im_u32(look.palette.hover), 4);
  const float cx = row.bb.Min.x + 18, cy = row.bb.GetCenter().y;
  const float x0 = cx - 7.5f, y0 = cy - 7.5f, x1 = cx + 7.5f, y1 = cy + 7.5f;
  if (value) {
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), im_u32(accent), 3);
    // Three points relative to the box: down from the left to the low corner, then up to the
    // right.
    const ImVec2 tick[] = {{x0 + 3, cy + 0.5f}, {cx - 1, y1 - 3.5f}, {x1 - 3, y0 + 3.5f}};
    dl->AddPolyline(tick, 3, IM_COL32_WHITE, 0, 2);
  } else {
    dl->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), im_u32(look.weak_text), 3, 0, 1.5f);
  }
  draw_label(dl, row, label, text_color());
  // Flipped after painting, so the box shows the new state from the next frame.
  if (clicked) value = !value;
  return clicked;
}

}  // namespace kvd
