#pragma once
// Where a text was drawn in the last frame, found by its glyphs: tests click
// buttons by their labels.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kvd::ui::test {

using Box = std::pair<ImVec2, ImVec2>;

struct DrawnText {
  Box box;
  ImU32 colour = 0;
  float size = 0;  // of the font it was drawn in
  const ImDrawList* list = nullptr;
  Box extent;  // around all its glyphs, over every line it was wrapped onto
};

// Everywhere `text` was drawn in the last frame (its glyphs in a row, blanks
// skipped), in any of the atlas's fonts, in drawing order.
inline std::vector<DrawnText> drawn_texts(std::string_view text) {
  std::vector<DrawnText> found;
  ImDrawData* data = ImGui::GetDrawData();
  if (!data) return found;
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    std::vector<ImVec2> uvs;
    for (const char* s = text.data(); s < text.data() + text.size();) {
      unsigned int c = 0;
      s += ImTextCharFromUtf8(&c, s, text.data() + text.size());
      if (c == ' ') continue;
      const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
      if (!g) {
        uvs.clear();
        break;
      }
      uvs.push_back(ImVec2(g->U0, g->V0));
    }
    if (uvs.empty()) continue;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const auto& vtx = data->CmdLists[l]->VtxBuffer;
      for (int i = 0; i + 4 * static_cast<int>(uvs.size()) <= vtx.Size; ++i) {
        bool match = true;
        for (std::size_t k = 0; k < uvs.size() && match; ++k) {
          const ImDrawVert& v = vtx[i + 4 * static_cast<int>(k)];
          match = v.uv.x == uvs[k].x && v.uv.y == uvs[k].y;
        }
        if (!match) continue;
        const ImDrawVert& last = vtx[i + 4 * static_cast<int>(uvs.size()) - 2];
        Box extent{vtx[i].pos, vtx[i].pos};
        for (int k = i; k < i + 4 * static_cast<int>(uvs.size()); ++k) {
          extent.first = ImVec2(std::min(extent.first.x, vtx[k].pos.x), std::min(extent.first.y, vtx[k].pos.y));
          extent.second = ImVec2(std::max(extent.second.x, vtx[k].pos.x), std::max(extent.second.y, vtx[k].pos.y));
        }
        found.push_back({Box{vtx[i].pos, last.pos}, vtx[i].col, font->FontSize, data->CmdLists[l], extent});
      }
    }
  }
  return found;
}

// The first place `text` was drawn; nothing when it was not.
inline std::optional<Box> text_box(std::string_view text, ImU32* colour = nullptr) {
  auto found = drawn_texts(text);
  if (found.empty()) return std::nullopt;
  if (colour) *colour = found.front().colour;
  return found.front().box;
}

inline ImVec2 centre(const Box& b) { return ImVec2((b.first.x + b.second.x) / 2, (b.first.y + b.second.y) / 2); }

}  // namespace kvd::ui::test
