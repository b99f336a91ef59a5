/*
 * Builds a Look from a theme's palette, writes it into ImGui's style and keeps a copy for widgets
 * that paint themselves. apply_theme runs the whole chain: it finds the theme, derives the look,
 * styles the current ImGui context and then replaces the single look held in applied(), which
 * current_look() reads. Shadows take a separate path: a widget passes one in, and it is painted
 * into the current window's draw list by reordering indices already there.
 */
#include "gui/toolkit/look.h"

#include <imgui_internal.h>

#include <algorithm>

#include "gui/theme/system_theme.h"
#include "gui/toolkit/imcolor.h"

namespace kvd {
namespace {

constexpr Color kBlack = opaque(0, 0, 0);
constexpr Color kWhite = opaque(255, 255, 255);

// The look is built on the first call, so the theme list is loaded only then. That list must hold
// at least one theme, because front() needs an element.
Look& applied() {
  static Look look = [] {
    auto list = load_theme_list();
    return look_from_palette(palette_from_theme(list.front()));
  }();
  return look;
}

}  // namespace

Look look_from_palette(const Palette& p) {
  Look l;
  l.palette = p;
  l.strong_fill = mix_color(p.widget, p.line, 0.55f);
  l.weak_text = mix_color(p.text, p.panel, 0.5f);
  l.faint_bg = mix_color(p.bg, p.panel, 0.5f);
  // Text fields sit a quarter of the way from the background to black in a dark theme, and are
  // plain white in a light one.
  l.extreme_bg = p.dark ? mix_color(p.bg, kBlack, 0.25f) : kWhite;
  l.code_bg = p.dark ? opaque(64, 64, 64) : opaque(230, 230, 230);
  l.link = p.accent;
  l.text_cursor = p.dark ? opaque(192, 222, 255) : opaque(0, 83, 125);
  // Black has the same bytes premultiplied or not, so only alpha differs: 96 of 255 for dark
  // themes, 25 for light ones.
  Color shadow{0, 0, 0, static_cast<std::uint8_t>(p.dark ? 0x60 : 0x19)};
  l.window_shadow = {ImVec2(10, 20), 15, 0, shadow};
  l.popup_shadow = {ImVec2(6, 10), 8, 0, shadow};
  return l;
}

// ImGui has one style (no dark and light pair), so applying it once makes both
// modes alike. Roles ImGui lacks (per-state border colours, frame growth on
// hover, resize-corner size, clip margins) keep ImGui's behaviour.
void apply_look(const Look& l, ImGuiStyle& s) {
  const Palette& p = l.palette;
  const float r = p.rounding;
  // Windows are 2 rounder than the widgets inside them, so a palette rounding of 6 gives window
  // corners of 8.
  s.WindowRounding = r + 2;
  s.ChildRounding = r;
  s.PopupRounding = r;
  s.FrameRounding = r;
  s.GrabRounding = r;
  s.TabRounding = r;
  s.ScrollbarRounding = r;
  s.WindowBorderSize = 1;
  s.PopupBorderSize = 1;
  s.FrameBorderSize = 1;
  s.ChildBorderSize = 1;
  s.ItemSpacing = ImVec2(8, 6);
  s.FramePadding = ImVec2(10, 5);

  // ImGui's style wants straight-alpha floats, so each premultiplied palette colour is converted
  // on its way in.
  auto set = [&s](ImGuiCol col, Color c) { s.Colors[col] = im_vec4(c); };
  const Color none{};
  set(ImGuiCol_Text, p.text);
  set(ImGuiCol_TextDisabled, l.weak_text);
  set(ImGuiCol_WindowBg, p.panel);
  set(ImGuiCol_ChildBg, none);
  set(ImGuiCol_PopupBg, p.panel);
  set(ImGuiCol_Border, p.line);
  set(ImGuiCol_BorderShadow, none);
  set(ImGuiCol_FrameBg, l.extreme_bg);
  set(ImGuiCol_FrameBgHovered, p.hover);
  set(ImGuiCol_FrameBgActive, p.active);
  set(ImGuiCol_TitleBg, p.bg);
  set(ImGuiCol_TitleBgActive, p.bg);
  set(ImGuiCol_TitleBgCollapsed, p.bg);
  set(ImGuiCol_MenuBarBg, p.bg);
  set(ImGuiCol_ScrollbarBg, l.extreme_bg);
  set(ImGuiCol_ScrollbarGrab, l.strong_fill);
  set(ImGuiCol_ScrollbarGrabHovered, p.hover);
  set(ImGuiCol_ScrollbarGrabActive, p.active);
  set(ImGuiCol_CheckMark, p.text);
  set(ImGuiCol_SliderGrab, l.strong_fill);
  set(ImGuiCol_SliderGrabActive, p.active);
  set(ImGuiCol_Button, p.widget);
  set(ImGuiCol_ButtonHovered, p.hover);
  set(ImGuiCol_ButtonActive, p.active);
  set(ImGuiCol_Header, p.selection);
  set(ImGuiCol_HeaderHovered, p.hover);
  set(ImGuiCol_HeaderActive, p.active);
  set(ImGuiCol_Separator, p.line);
  set(ImGuiCol_SeparatorHovered, p.accent);
  set(ImGuiCol_SeparatorActive, p.accent);
  set(ImGuiCol_ResizeGrip, p.line);
  set(ImGuiCol_ResizeGripHovered, p.accent);
  set(ImGuiCol_ResizeGripActive, p.accent);
  set(ImGuiCol_Tab, p.widget);
  set(ImGuiCol_TabHovered, p.hover);
  set(ImGuiCol_TabActive, p.active);
  set(ImGuiCol_TabUnfocused, p.widget);
  set(ImGuiCol_TabUnfocusedActive, p.active);
  set(ImGuiCol_PlotLines, p.accent);
  set(ImGuiCol_PlotLinesHovered, p.accent2);
  set(ImGuiCol_PlotHistogram, p.accent);
  set(ImGuiCol_PlotHistogramHovered, p.accent2);
  set(ImGuiCol_TableHeaderBg, p.widget);
  set(ImGuiCol_TableBorderStrong, p.line);
  set(ImGuiCol_TableBorderLight, p.line);
  set(ImGuiCol_TableRowBg, none);
  set(ImGuiCol_TableRowBgAlt, l.faint_bg);
  set(ImGuiCol_TextSelectedBg, p.selection);
  set(ImGuiCol_DragDropTarget, p.accent);
  set(ImGuiCol_NavHighlight, p.accent);
  set(ImGuiCol_NavWindowingHighlight, p.accent);
  set(ImGuiCol_NavWindowingDimBg, Color{0, 0, 0, 89});
  set(ImGuiCol_ModalWindowDimBg, Color{0, 0, 0, 89});
}

// Needs a current ImGui context, since both the style and the IO settings belong to it.
Palette apply_theme(std::span<const ThemeFile> list, std::string_view id) {
  Look look = look_from_palette(palette_from_theme(theme_for_id(list, id)));
  apply_look(look, ImGui::GetStyle());
  // Text fields blink their cursor; ImGui's period is fixed, only the switch is ours.
  ImGui::GetIO().ConfigInputTextCursorBlink = true;
  // Assigning into the static object keeps references from current_look() valid; they show the new
  // theme from here on.
  applied() = look;
  return look.palette;
}

const Look& current_look() { return applied(); }

void draw_shadow_behind_window(const Shadow& shadow) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  // The frame's command is the last but one, so with fewer than two commands there is nothing to
  // index.
  if (shadow.color.a == 0 || dl->CmdBuffer.Size < 2) return;
  // Begin() drew the frame under the host clip rectangle and opened a command for
  // the contents. Drawing under the same clip merges the shadow into the frame's
  // command; rotating that command's indices then puts the shadow first.
  const ImDrawCmd& frame_cmd = dl->CmdBuffer[dl->CmdBuffer.Size - 2];
  // These values are copied because PushClipRect below can change CmdBuffer, after which frame_cmd
  // may no longer refer to the frame's command.
  const ImVec4 host = frame_cmd.ClipRect;
  const unsigned frame_start = frame_cmd.IdxOffset, frame_end = frame_cmd.IdxOffset + frame_cmd.ElemCount;
  // The frame's indices must end the buffer and the contents command must be empty. Once anything
  // else has been drawn the merge cannot work, hence the call right after Begin().
  if (frame_end != static_cast<unsigned>(dl->IdxBuffer.Size) || dl->CmdBuffer.back().ElemCount != 0) return;
  dl->PushClipRect(ImVec2(host.x, host.y), ImVec2(host.z, host.w), false);
  const ImDrawCmd* merged = &dl->CmdBuffer.back();
  // A merged command still starts at the frame's first index; any other offset means ImGui kept a
  // separate command.
  if (merged->IdxOffset != frame_start) {  // not merged: leave the window as it is
    dl->PopClipRect();
    return;
  }
  const ImVec2 lo = window->Pos + shadow.offset, hi = window->Pos + window->Size + shadow.offset;
  const float rounding = window->WindowRounding;
  // A blur as stacked translucent rounded rectangles, widest and faintest first.
  constexpr int kLayers = 8;
  const float a = static_cast<float>(shadow.color.a) / 255.0f;
  for (int i = kLayers; i >= 1; --i) {
    // With blur 15 and spread 0, the layers run from 7.5 outside the shifted window edge (i = 8)
    // to 5.625 inside it (i = 1). Where they overlap their alpha builds up, which makes the soft
    // edge.
    float grow = shadow.spread + shadow.blur * (static_cast<float>(i) / kLayers - 0.5f);
    // Alpha is split evenly: 96 gives eight layers of 12. Only the shadow's alpha is used, the
    // layers are black.
    float layer_alpha = a / kLayers;
    dl->AddRectFilled(lo - ImVec2(grow, grow), hi + ImVec2(grow, grow),
                      IM_COL32(0, 0, 0, static_cast<int>(layer_alpha * 255.0f + 0.5f)), rounding + std::max(grow, 0.0f));
  }
  // Size and data pointer are read after the drawing, because adding rectangles can reallocate the
  // index buffer.
  const unsigned end = static_cast<unsigned>(dl->IdxBuffer.Size);
  ImDrawIdx* idx = dl->IdxBuffer.Data;
  // Swaps two neighbouring blocks: with the frame at 0 to 60 and the shadow at 60 to 300, the
  // shadow ends up at 0 to 240 and the frame at 240 to 300. The command covers both, so its range
  // stays right.
  std::rotate(idx + frame_start, idx + frame_end, idx + end);
  dl->PopClipRect();
}

}  // namespace kvd
