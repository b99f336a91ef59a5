#include "gui/toolkit/paint.h"

namespace kvd {

void paint_gradient_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 left, ImU32 right) {
  if (max.x - min.x <= 0.5f) return;
  dl->AddRectFilledMultiColor(min, max, left, right, right, left);
}

void paint_progress_gloss(ImDrawList* dl, ImVec2 min, ImVec2 max) {
  // Premultiplied 143/143/143/70 brightens what is under it; as straight alpha
  // ImGui blends it to the same look.
  const ImU32 sheen = IM_COL32(255, 255, 255, 70);
  const ImU32 clear = IM_COL32(255, 255, 255, 0);
  float mid = (min.x + max.x) / 2;
  dl->AddRectFilledMultiColor(min, ImVec2(mid, max.y), clear, sheen, sheen, clear);
  dl->AddRectFilledMultiColor(ImVec2(mid, min.y), max, sheen, clear, clear, sheen);
}

}  // namespace kvd
