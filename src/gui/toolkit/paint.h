#pragma once
// Fills that progress bars share: a left-to-right colour run, the sheen that
// sweeps over a running bar, and the text on a bar.
#include <imgui.h>

#include <cmath>
#include <span>
#include <string_view>

#include "gui/theme/color.h"

namespace kvd {

// Animated lengths are drawn in whole pixels: a frame whose only change is a
// fraction of a pixel then gives the same picture, and is not rendered again.
inline float whole_pixels(float length) { return std::round(length); }

// A left-to-right colour run; nothing for rects at most 0.5 wide.
void paint_gradient_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 left, ImU32 right);
// The sheen over a running bar: clear at both edges, brightest in the middle.
void paint_progress_gloss(ImDrawList* dl, ImVec2 min, ImVec2 max);

// What lies under a bar's text, from x0 to x1: one colour (left == right) or a
// left-to-right run; a later stretch lies over the earlier ones.
struct BarStretch {
  float x0, x1;
  Color left, right;
};
// `text` centred on the bar from `min` to `max`, each part of it in an ink that
// reads on what lies under that part: `preferred` wherever it does. (The sheen
// passes over it; it is not a part the text lies on.)
void paint_bar_text(ImDrawList* dl, ImFont* font, float size, ImVec2 min, ImVec2 max, std::string_view text,
                    std::span<const BarStretch> under, Color preferred);

}  // namespace kvd
