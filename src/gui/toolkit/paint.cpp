#include "gui/toolkit/paint.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "gui/toolkit/imcolor.h"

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

namespace {

// Along a run of colour its ink is chosen this often; the colour barely moves
// over such a step.
constexpr float kRunStep = 8;

struct Piece {
  float x0, x1;
  Color ink;
};

}  // namespace

void paint_bar_text(ImDrawList* dl, ImFont* font, float size, ImVec2 min, ImVec2 max, std::string_view text,
                    std::span<const BarStretch> under, Color preferred) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, begin, end);
  const ImVec2 at((min.x + max.x - extent.x) / 2, (min.y + max.y - extent.y) / 2);
  const float left = at.x, right = at.x + extent.x;
  auto colour_at = [&](float x) -> const BarStretch* {
    const BarStretch* top = nullptr;
    for (const BarStretch& s : under)
      if (x >= s.x0 && x <= s.x1) top = &s;
    return top;
  };
  // Cut where a stretch begins or ends, and along runs of colour every few points;
  // whole pixels, so the clipped parts meet without a gap.
  std::vector<float> cuts{left, right};
  for (const BarStretch& s : under)
    for (float x : {s.x0, s.x1})
      if (x > left && x < right) cuts.push_back(x);
  for (float x = left + kRunStep; x < right; x += kRunStep) cuts.push_back(x);
  for (float& x : cuts) x = std::floor(x);
  std::ranges::sort(cuts);
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const float x0 = cuts[i], x1 = cuts[i + 1];
    std::vector<Color> seen;
    for (float x : {x0 + 0.5f, (x0 + x1) / 2, x1 - 0.5f}) {
      if (const BarStretch* s = colour_at(x))
        seen.push_back(s->x1 > s->x0 ? mix_color(s->left, s->right, (x - s->x0) / (s->x1 - s->x0)) : s->left);
    }
    const Color ink = seen.empty() ? preferred : ink_on(seen, preferred);
    if (!pieces.empty() && pieces.back().ink == ink) pieces.back().x1 = x1;
    else pieces.push_back({x0, x1, ink});
  }
  if (pieces.empty()) return;
  pieces.front().x0 = std::min(min.x, left);
  pieces.back().x1 = std::max(max.x, right);
  for (const Piece& p : pieces) {
    dl->PushClipRect(ImVec2(p.x0, min.y), ImVec2(p.x1, max.y), true);
    dl->AddText(font, size, at, im_u32(p.ink), begin, end);
    dl->PopClipRect();
  }
}

}  // namespace kvd
