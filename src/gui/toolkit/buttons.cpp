/*
 * Draws the toolkit's push buttons on ImGui's item machinery. themed_button measures, submits,
 * hit-tests and paints one button from a ButtonColors; the accent and secondary presets derive
 * such a set from the theme and pass it on. A click's time is stored under an id made from the
 * button's own, and later frames read it back to fade the fill from the pressed colour while they
 * ask for more repaints. The other widgets wrap ImGui's own between style pushes and pops. The
 * widgets need a current ImGui window, since they read its cursor and id stack.
 */
#include "gui/toolkit/buttons.h"

#include <imgui_internal.h>

#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/memory.h"
#include "gui/toolkit/repaint.h"

namespace kvd {
namespace {

constexpr Color kWhite = opaque(255, 255, 255);
constexpr Color kBlack = opaque(0, 0, 0);

// Applies the style's alpha, which BeginDisabled lowers, so the dimming shows only for colours
// converted before EndDisabled.
ImU32 styled(Color c) { return ImGui::GetColorU32(im_vec4(c)); }  // the disabled look dims it

// Padding is added on both sides before the minimum applies: a label 60 wide with padding 10 needs
// 80 and gets 104.
ImVec2 frame_for(ImVec2 text, const ImGuiStyle& style) {
  return ImVec2(ImMax(text.x + style.FramePadding.x * 2, kButtonMinSize.x),
                ImMax(text.y + style.FramePadding.y * 2, kButtonMinSize.y));
}

}  // namespace

ImVec2 themed_button_size(std::string_view label, bool strong) {
  const float size = current_look().button_size;
  const char* begin = label.data();
  // Text from "##" on is left out of the width, as it is when drawn. Font choice and frame_for
  // match themed_button's too, so a row laid out with this size fits.
  const char* visible_end = ImGui::FindRenderedTextEnd(begin, label.data() + label.size());
  return frame_for(ui_font(size, strong)->CalcTextSizeA(size, FLT_MAX, 0, begin, visible_end), ImGui::GetStyle());
}

ButtonResponse themed_button(bool enabled, std::string_view label, const ButtonColors& colors) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Skipped windows get an empty response, with min and max at zero rather than a place on screen.
  if (window->SkipItems) return {};
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const char* begin = label.data();
  const char* end = label.data() + label.size();
  const ImGuiID id = window->GetID(begin, end);
  // Seeding with the button's id gives each button a flash time of its own.
  const ImGuiID flash_id = ImHashStr("##flash", 0, id);

  const float size = current_look().button_size;
  ImFont* font = ui_font(size, colors.strong);
  const char* visible_end = ImGui::FindRenderedTextEnd(begin, end);
  const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0, begin, visible_end);
  const ImVec2 frame = frame_for(text, style);
  // Taken before ItemSize, which moves the cursor on to the next item.
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + frame);

  ButtonResponse r{.min = bb.Min, .max = bb.Max};
  ImGui::BeginDisabled(!enabled);
  ImGui::ItemSize(frame, style.FramePadding.y);
  // A clipped button is neither tested nor painted, but it has taken its layout space and r still
  // tells its rectangle.
  if (ImGui::ItemAdd(bb, id)) {
    r.clicked = ImGui::ButtonBehavior(bb, id, &r.hovered, &r.held);
    r.clicked = r.clicked && enabled;

    float t = 0;
    if (auto clicked_at = stored_time(flash_id)) {
      // Falls from 1 at the click to 0 after kButtonFlashSeconds: 0.07 s later it is 1 - 0.07 /
      // 0.35 = 0.8.
      t = static_cast<float>(1.0 - (g.Time - *clicked_at) / kButtonFlashSeconds);
      if (t > 0) {
        // The fade needs further frames even when no input arrives.
        repaint().request_now();
      } else {
        t = 0;
      }
    }
    const Color selection = from_im_vec4(style.Colors[ImGuiCol_TextSelectedBg]);
    Color fill = mix_color(colors.fill, colors.pressed, t);
    Stroke stroke = colors.stroke;
    // Both are needed: a button still held after the pointer slid off it drops the pressed look.
    if (r.held && r.hovered) {
      fill = colors.pressed;
      stroke = {1.5f, selection};
    } else if (r.hovered) {
      fill = colors.hover;
      stroke = {1.0f, mix_color(colors.stroke.color, selection, 0.6f)};
    }
    ImDrawList* dl = window->DrawList;
    dl->AddRectFilled(bb.Min, bb.Max, styled(fill), style.FrameRounding);
    if (stroke.width > 0) dl->AddRect(bb.Min, bb.Max, styled(stroke.color), style.FrameRounding, 0, stroke.width);
    // Centred, then floored to whole pixels below so the glyphs stay sharp.
    const ImVec2 at = bb.Min + (frame - text) * 0.5f;
    dl->AddText(font, size, ImFloor(at), styled(colors.text), begin, visible_end);

    // Stored after painting, so the fade is first read in the next frame, which the request
    // brings.
    if (r.clicked) {
      store_time(flash_id, g.Time);
      repaint().request_now();
    }
    if (enabled && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  // Outside the ItemAdd branch, because BeginDisabled ran for clipped buttons too.
  ImGui::EndDisabled();
  return r;
}

bool frameless_button(const char* label, Color color, ImVec2 padding) {
  // The hover of the frame before: ImGui knows it only once the button is drawn.
  const bool hovered = GImGui->HoveredIdPreviousFrame == ImGui::GetID(label);
  const Color text = hovered ? mix_color(color, current_look().palette.text, 0.6f) : color;
  const ImVec4 none(0, 0, 0, 0);
  // ButtonEx picks one of three fills by state, so all three are made transparent.
  ImGui::PushStyleColor(ImGuiCol_Button, none);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, none);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, none);
  ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(text));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
  const bool clicked = ImGui::ButtonEx(label, ImVec2(0, 0), padding.y == 0 ? ImGuiButtonFlags_AlignTextBaseLine : 0);
  // The counts must match the pushes above, two variables and four colours, or the style leaks
  // into later widgets.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
  return clicked;
}

ButtonColors accent_button_colors(Color accent) {
  ButtonColors c;
  // The label colour is chosen against this adjusted fill, not against the raw accent.
  c.fill = readable_text_color(accent);
  c.text = readable_with_white(c.fill) ? kWhite : kDarkInk;
  c.hover = mix_color(c.fill, kWhite, 0.14f);
  c.pressed = mix_color(c.fill, kBlack, 0.28f);
  c.stroke = {1.0f, mix_color(c.fill, kBlack, 0.25f)};
  c.strong = true;
  return c;
}

bool accent_button(bool enabled, std::string_view text, Color accent) {
  return themed_button(enabled, text, accent_button_colors(accent)).clicked;
}

ButtonColors secondary_button_colors(const ImGuiStyle& style, bool dark) {
  const Color w = from_im_vec4(style.Colors[ImGuiCol_WindowBg]);
  const Color t = from_im_vec4(style.Colors[ImGuiCol_Text]);
  const Color s = from_im_vec4(style.Colors[ImGuiCol_TextSelectedBg]);
  // Shares of the text colour mixed into the window background: a resting button takes 10% in a
  // dark theme and 6% in a light one.
  const float fill = dark ? 0.10f : 0.06f, hover = dark ? 0.18f : 0.12f, base = dark ? 0.06f : 0.16f;
  ButtonColors c;
  c.fill = mix_color(w, t, fill);
  c.hover = mix_color(w, t, hover);
  // Starts from its own base share instead of the fill, then takes a quarter of the selection
  // colour.
  c.pressed = mix_color(mix_color(w, t, base), s, 0.25f);
  c.stroke = {1.0f, mix_color(w, t, 0.22f)};
  c.text = t;
  return c;
}

ButtonResponse secondary_button(bool enabled, std::string_view text) {
  return themed_button(enabled, text, secondary_button_colors(ImGui::GetStyle(), current_look().palette.dark));
}

bool check_box(const char* label, bool* value) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, im_u32(current_look().strong_fill));
  const bool changed = ImGui::Checkbox(label, value);
  ImGui::PopStyleColor();
  return changed;
}

bool radio_button(const char* label, bool active) {
  ImGui::PushStyleColor(ImGuiCol_FrameBg, im_u32(current_look().strong_fill));
  const bool clicked = ImGui::RadioButton(label, active);
  ImGui::PopStyleColor();
  return clicked;
}

}  // namespace kvd
