#pragma once
// A theme's palette applied to ImGui's style, and the looks ImGui has no setting
// for (shadows, link and text-cursor colours), kept here for the widgets that
// draw them themselves.
#include <imgui.h>

#include <span>
#include <string_view>

#include "gui/theme/color.h"
#include "gui/theme/theme_file.h"

namespace kvd {

struct Shadow {
  ImVec2 offset;
  float blur = 0;
  float spread = 0;
  Color color;
};

struct Look {
  Palette palette;
  Color strong_fill;   // check boxes, slider rails and scroll grabs at rest
  Color weak_text;     // disabled and secondary text
  Color faint_bg;      // striped rows
  Color extreme_bg;    // text fields, scroll bars
  Color code_bg;
  Color link;
  Color text_cursor;
  float text_cursor_width = 2;
  Shadow window_shadow, popup_shadow;
  float animation_time = 0.18f;
  float body_size = 13.5f, button_size = 13.0f, small_size = 11.5f;
};

Look look_from_palette(const Palette& p);
void apply_look(const Look& look, ImGuiStyle& style);

// Picks the theme `id` (the first of the list when no theme has it), applies it to
// the current context's style and gives its palette. The caller keeps that palette
// as the one in effect and drops its logo texture, which was drawn for the old one.
// `id` comes from effective_theme_id (gui/theme/system_theme.h).
Palette apply_theme(std::span<const ThemeFile> list, std::string_view id);
// The look applied last (a default navy look before the first apply_theme).
const Look& current_look();

// Draws `shadow` under the current window, behind everything the window drew so
// far; call it right after Begin() / BeginPopup().
void draw_shadow_behind_window(const Shadow& shadow);

}  // namespace kvd
