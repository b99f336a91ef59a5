/*
 * Puts outside text on ImGui widgets without letting ImGui parse it. Each function gives the
 * widget a hidden or empty label, works out where the label would have gone, and draws the text
 * there itself. Positions are read before the widget call wherever that call moves the cursor or
 * may switch windows. The ids of the selectable row and the check box are fixed strings, so
 * callers must push an id of their own for each row.
 */
#include "gui/toolkit/outside_text.h"

#include <imgui_internal.h>

#include <string>

#include "gui/toolkit/buttons.h"
#include "gui/toolkit/fonts.h"

namespace kvd {
namespace {

// RenderTextClipped would cut at "##": its Ex form draws every character.
void draw_text(ImDrawList* dl, ImVec2 min, ImVec2 max, std::string_view text, ImVec2 align, const ImRect* clip) {
  note_text(text);
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Measured over the whole text, so "##" and what follows count towards the width used for
  // alignment.
  const ImVec2 size = ImGui::CalcTextSize(begin, end);
  ImGui::RenderTextClippedEx(dl, min, max, begin, end, &size, align, clip);
}

}  // namespace

bool selectable_text(std::string_view text, bool selected, ImGuiSelectableFlags flags, ImVec2 size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  // Where Selectable puts its label.
  ImVec2 at = window->DC.CursorPos;
  // Matches the baseline of other items on the line, and has to be read before Selectable advances
  // the layout.
  at.y += window->DC.CurrLineTextBaseOffset;
  const ImVec2 text_size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  // The hidden label measures one line, so the height is taken from the real text, which may have
  // several.
  if (size.y == 0) size.y = text_size.y;
  const bool clicked = ImGui::Selectable("##text", selected, flags, size);
  // A clipped row has nothing to draw, but the click result is still passed on.
  if (!ImGui::IsItemVisible()) return clicked;
  const ImRect item(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // Selectable's own disabled state has ended by now, so it is opened again to dim the text to
  // match.
  ImGui::BeginDisabled((flags & ImGuiSelectableFlags_Disabled) != 0);
  draw_text(window->DrawList, at, ImVec2(item.Max.x, at.y + size.y), text, ImGui::GetStyle().SelectableTextAlign,
            &item);
  ImGui::EndDisabled();
  return clicked;
}

bool checkbox_text(std::string_view text, bool* value) {
  ImGui::BeginGroup();
  bool changed = check_box("##box", value);
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  note_text(text);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  // The text is not part of the box's button and needs its own click test, which must leave the
  // value alone inside a disabled block.
  const bool disabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
  if (!disabled && ImGui::IsItemClicked()) {
    *value = !*value;
    changed = true;
  }
  ImGui::EndGroup();
  return changed;
}

bool begin_combo_text(const char* id, std::string_view preview, ImGuiComboFlags flags) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  // The frame as BeginCombo lays it out; its popup may be the window after it.
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 at = window->DC.CursorPos;
  // The preview stops short of the arrow button: a frame 200 wide and 24 high leaves text room up
  // to 176.
  const float arrow = (flags & ImGuiComboFlags_NoArrowButton) ? 0 : ImGui::GetFrameHeight();
  const ImRect frame(at, at + ImVec2(ImGui::CalcItemWidth(), ImGui::GetFrameHeight()));
  // An open combo makes its popup the current window, so the draw list of the window holding the
  // frame is kept from before.
  ImDrawList* dl = window->DrawList;
  const bool open = ImGui::BeginCombo(id, "", flags);
  if (!(flags & ImGuiComboFlags_NoPreview))
    draw_text(dl, frame.Min + style.FramePadding, ImVec2(ImMax(frame.Min.x, frame.Max.x - arrow), frame.Max.y),
              preview, ImVec2(0, 0), nullptr);
  return open;
}

bool begin_window_text(std::string_view title, std::string_view id, bool* open, ImGuiWindowFlags flags) {
  // With "###" the id comes from what follows it alone and the visible title is empty, so a
  // changing title keeps the window's position and state.
  const std::string name = "###" + std::string(id);
  const bool shown = ImGui::Begin(name.c_str(), open, flags);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->Flags & ImGuiWindowFlags_NoTitleBar) return shown;
  // The title's place as ImGui works it out for its own, between the collapse
  // and the close buttons.
  const ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImRect bar = window->TitleBarRect();
  float pad_l = style.FramePadding.x, pad_r = style.FramePadding.x;
  const float button = g.FontSize;
  const bool collapse =
      !(window->Flags & ImGuiWindowFlags_NoCollapse) && style.WindowMenuButtonPosition != ImGuiDir_None;
  // Room for the close button is needed only when there is an `open` flag, as ImGui shows the
  // button only then.
  if (open) pad_r += button;
  if (collapse && style.WindowMenuButtonPosition == ImGuiDir_Right) pad_r += button;
  if (collapse && style.WindowMenuButtonPosition == ImGuiDir_Left) pad_l += button;
  if (pad_l > style.FramePadding.x) pad_l += style.ItemInnerSpacing.x;
  if (pad_r > style.FramePadding.x) pad_r += style.ItemInnerSpacing.x;
  const ImVec2 size = ImGui::CalcTextSize(title.data(), title.data() + title.size());
  if (style.WindowTitleAlign.x > 0 && style.WindowTitleAlign.x < 1) {
    const float centerness = ImSaturate(1 - ImFabs(style.WindowTitleAlign.x - 0.5f) * 2);
    // Centres the title on the bar, not on the gap between the buttons. With paddings 27 and 10, a
    // bar of 300 and a title of 100, both paddings become 27 at alignment 0.5. A long title leaves
    // less to extend by, and ImMax never lets a padding shrink.
    const float extend = ImMin(ImMax(pad_l, pad_r), bar.GetWidth() - pad_l - pad_r - size.x);
    pad_l = ImMax(pad_l, extend * centerness);
    pad_r = ImMax(pad_r, extend * centerness);
  }
  const ImRect layout(bar.Min.x + pad_l, bar.Min.y, bar.Max.x - pad_r, bar.Max.y);
  const ImRect clip(layout.Min, ImVec2(ImMin(layout.Max.x + style.ItemInnerSpacing.x, bar.Max.x), layout.Max.y));
  // Begin() leaves the clip rectangle on the contents, so the bar's own is pushed without
  // intersecting the two.
  window->DrawList->PushClipRect(bar.Min, bar.Max, false);
  draw_text(window->DrawList, layout.Min, layout.Max, title, style.WindowTitleAlign, &clip);
  window->DrawList->PopClipRect();
  // Returned only after the title is drawn, since a collapsed window gives false yet still shows
  // its bar.
  return shown;
}

}  // namespace kvd
