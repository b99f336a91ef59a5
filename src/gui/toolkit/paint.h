#pragma once
// Fills that progress bars share: a left-to-right colour run and the sheen that
// sweeps over a running bar.
#include <imgui.h>

#include <cmath>

namespace kvd {

// Animated lengths are drawn in whole pixels: a frame whose only change is a
// fraction of a pixel then gives the same picture, and is not rendered again.
inline float whole_pixels(float length) { return std::round(length); }

// A left-to-right colour run; nothing for rects at most 0.5 wide.
void paint_gradient_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 left, ImU32 right);
// The sheen over a running bar: clear at both edges, brightest in the middle.
void paint_progress_gloss(ImDrawList* dl, ImVec2 min, ImVec2 max);

}  // namespace kvd
