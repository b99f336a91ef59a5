// The bars and the segment map of the main window and the download windows in
// every built-in theme, read back from the frame's triangles: each text on a bar
// against what lies under it, each empty cell and unfilled track against what lies
// behind it.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/main_window/download_windows.h"
#include "gui/main_window/frame.h"
#include "gui/options_ui/text_finder.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "view_fixture.h"

namespace kvd::ui::test {
namespace {

// Where a triangle or a glyph stands in the order the frame is drawn.
struct Order {
  int list = 0;
  unsigned position = 0;  // in the list's index buffer
  bool operator<(const Order& o) const { return list != o.list ? list < o.list : position < o.position; }
};

struct Layer {
  Order order;
  float r, g, b, a;  // 0..1, straight alpha, at the point
};

bool solid(const ImDrawVert& v) {
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  return v.uv.x == white.x && v.uv.y == white.y;
}

// The sheen is a highlight passing over a bar, not a part that text lies on.
bool sheen(const ImDrawVert& v) { return (v.col & 0x00FFFFFFu) == 0x00FFFFFFu && (v.col >> 24) <= 70; }

// Every solid triangle drawn over `at` (clip rectangles applied), in drawing
// order, with its colour there.
std::vector<Layer> layers_at(ImVec2 at) {
  std::vector<Layer> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* dl = data->CmdLists[l];
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
      if (at.x < cmd.ClipRect.x || at.y < cmd.ClipRect.y || at.x >= cmd.ClipRect.z || at.y >= cmd.ClipRect.w) continue;
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawVert* v[3];
        for (unsigned k = 0; k < 3; ++k) v[k] = &dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i + k]];
        if (!solid(*v[0]) || !solid(*v[1]) || !solid(*v[2])) continue;
        if (sheen(*v[0]) && sheen(*v[1]) && sheen(*v[2])) continue;
        const ImVec2 a = v[0]->pos, b = v[1]->pos, c = v[2]->pos;
        const float d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
        if (d == 0) continue;
        const float w0 = ((b.y - c.y) * (at.x - c.x) + (c.x - b.x) * (at.y - c.y)) / d;
        const float w1 = ((c.y - a.y) * (at.x - c.x) + (a.x - c.x) * (at.y - c.y)) / d;
        const float w2 = 1 - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        auto channel = [&](int shift) {
          return (w0 * static_cast<float>((v[0]->col >> shift) & 0xFF) + w1 * static_cast<float>((v[1]->col >> shift) & 0xFF) +
                  w2 * static_cast<float>((v[2]->col >> shift) & 0xFF)) / 255.0f;
        };
        out.push_back({{l, cmd.IdxOffset + i}, channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT),
                       channel(IM_COL32_B_SHIFT), channel(IM_COL32_A_SHIFT)});
      }
    }
  }
  return out;
}

// What shows at the point from the layers drawn before `until`.
Color seen(const std::vector<Layer>& layers, Order until) {
  float r = 0, g = 0, b = 0;
  for (const Layer& x : layers) {
    if (!(x.order < until)) break;
    r = x.r * x.a + r * (1 - x.a);
    g = x.g * x.a + g * (1 - x.a);
    b = x.b * x.a + b * (1 - x.a);
  }
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L)); };
  return opaque(byte(r), byte(g), byte(b));
}

struct GlyphSample {
  ImVec2 at;
  Color ink;
  Order order;
};

// One place a text was drawn: from its first glyph's top left to its last's bottom
// right, and the points of its glyphs.
struct Drawn {
  ImVec2 min, max;
  std::vector<GlyphSample> samples;
};

// One glyph as drawn: its quad, colour, clip and place in the order.
struct Quad {
  ImVec2 a, c;  // top left, bottom right
  ImVec2 uv;
  ImU32 col;
  ImVec4 clip;
  Order order;
};

std::vector<Quad> quads_of(const std::vector<ImVec2>& uvs) {
  std::vector<Quad> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* dl = data->CmdLists[l];
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
      for (unsigned i = 0; i + 6 <= cmd.ElemCount; i += 6) {
        const ImDrawVert& a = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i]];
        const ImDrawVert& c = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i + 2]];
        if (std::ranges::none_of(uvs, [&](ImVec2 uv) { return uv.x == a.uv.x && uv.y == a.uv.y; })) continue;
        out.push_back({a.pos, c.pos, a.uv, a.col, cmd.ClipRect, {l, cmd.IdxOffset + i}});
      }
    }
  }
  return out;
}

// Points inside the glyphs of every place `text` was drawn, each with the ink it
// shows there. A text drawn in parts, each part clipped to its own stretch, is
// found by where its glyphs stand from the first; each point takes the part whose
// clip holds it.
std::vector<Drawn> drawn_at(std::string_view text) {
  std::vector<Drawn> out;
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    struct Letter {
      const ImFontGlyph* glyph;
      float offset;  // of its pen from the first letter's, unscaled
    };
    std::vector<Letter> letters;
    std::vector<ImVec2> uvs;
    float pen = 0;
    for (const char* s = text.data(); s < text.data() + text.size();) {
      unsigned int c = 0;
      s += ImTextCharFromUtf8(&c, s, text.data() + text.size());
      const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
      if (!g) {
        letters.clear();
        break;
      }
      if (c != ' ') letters.push_back({g, pen}), uvs.push_back(ImVec2(g->U0, g->V0));
      pen += g->AdvanceX;
    }
    if (letters.empty()) continue;
    const std::vector<Quad> all = quads_of(uvs);
    auto is = [](const Quad& q, const ImFontGlyph* g) { return q.uv.x == g->U0 && q.uv.y == g->V0; };
    for (const Quad& first : all) {
      const ImFontGlyph* g0 = letters.front().glyph;
      if (!is(first, g0) || g0->Y1 <= g0->Y0) continue;
      const float scale = (first.c.y - first.a.y) / (g0->Y1 - g0->Y0);
      const ImVec2 origin(first.a.x - g0->X0 * scale, first.a.y - g0->Y0 * scale);
      std::vector<const Quad*> found;
      bool whole = true;
      for (const Letter& l : letters) {
        const ImVec2 want(origin.x + (l.offset + l.glyph->X0) * scale, origin.y + l.glyph->Y0 * scale);
        bool any = false;
        for (const Quad& q : all)
          if (is(q, l.glyph) && std::abs(q.a.x - want.x) < 0.01f && std::abs(q.a.y - want.y) < 0.01f)
            found.push_back(&q), any = true;
        whole = whole && any;
      }
      if (!whole || &first != found.front()) continue;
      Drawn d{first.a, first.c, {}};
      for (const Quad* q : found) {
        d.min = ImMin(d.min, q->a), d.max = ImMax(d.max, q->c);
        for (float f : {0.3f, 0.7f}) {
          const ImVec2 at(q->a.x + (q->c.x - q->a.x) * f, (q->a.y + q->c.y) / 2);
          if (at.x < q->clip.x || at.x >= q->clip.z || at.y < q->clip.y || at.y >= q->clip.w) continue;
          d.samples.push_back({at, from_im_u32(q->col), q->order});
        }
      }
      out.push_back(std::move(d));
    }
  }
  return out;
}

std::string text(Color c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

struct Contrast : CoreFixture {
  kvd::test::FrameDriver driver{ImVec2(1280, 780)};
  MainView view;
  Actions actions;

  void SetUp() override {
    CoreFixture::SetUp();
    set_language("en");
    view.themes = load_theme_list();
    rows({{1, (dir.path() / "stopped.iso").string(), 1000, store::ItemStatus::Stopped},
          {2, (dir.path() / "running.iso").string(), 1000, store::ItemStatus::Downloading},
          {3, (dir.path() / "connecting.iso").string(), std::nullopt, store::ItemStatus::Downloading},
          {4, (dir.path() / "done.iso").string(), 1000, store::ItemStatus::Done},
          {5, (dir.path() / "empty.iso").string(), 1000, store::ItemStatus::Stopped}});
    app->find(1)->done = 450;
    app->find(2)->done = 600;
    app->find(4)->done = 1000;
    running(2, 1000);
    running(3, 1000);
    app->running[2].shares.progress->total = 1000;
    app->running[2].shares.progress->active = 1;  // its window reads "Receiving data", not a bar's "Connecting"
    app->selection = {5};
  }
  void draw(std::vector<std::uint64_t> windows) {
    app->open_windows = std::move(windows);
    driver.frames(3, [&] {
      draw_panels(*app, view, actions);
      download_windows(*app, 1.0f / 60, actions);
    });
  }
};

TEST_F(Contrast, BarTextsReadAndEmptyCellsAndTracksStandOutInEveryBuiltInTheme) {
  ASSERT_EQ(view.themes.size(), builtin_theme_texts().size());
  for (const ThemeFile& theme : view.themes) {
    view.palette = apply_theme(view.themes, theme.id);
    // Texts on bars: the table's (stopped, running, connecting) and those of the
    // running and the finished download's windows.
    draw({2, 4});
    std::size_t checked = 0;
    for (const char* shown : {"Stopped  45.0%", "60.0%", "Connecting", "100.0%"}) {
      for (const Drawn& d : drawn_at(shown))
      for (const GlyphSample& g : d.samples) {
        const Color under = seen(layers_at(g.at), g.order);
        EXPECT_GE(contrast_ratio(g.ink, under), 4.5)
            << theme.id << ": \"" << shown << "\" in " << text(g.ink) << " on " << text(under) << " at " << g.at.x
            << "," << g.at.y;
        ++checked;
      }
    }
    EXPECT_GT(checked, 40u) << theme.id;

    // Empty cells (the details panel's map, the empty download's window) and
    // unfilled tracks (the table's stopped bars, the empty download's bar).
    draw({5});
    std::vector<ImVec2> tracks;
    auto maps = drawn_texts(tr("det.map"));
    ASSERT_EQ(maps.size(), 2u) << theme.id << ": the maps of the details panel and of the window";
    std::ranges::sort(maps, {}, [](const DrawnText& d) { return d.box.first.y; });
    for (const auto& found : maps) tracks.push_back(ImVec2(found.box.first.x + 4, found.box.first.y + 20));
    // The window's bar lies above its map: the first thing drawn on the window's
    // fill going up from the caption.
    const ImVec2 caption = maps.front().box.first;
    const Color fill = seen(layers_at(ImVec2(caption.x + 200, caption.y - 1)), {INT32_MAX, 0});
    float y = caption.y - 1;
    while (y > caption.y - 80 && seen(layers_at(ImVec2(caption.x + 200, y)), {INT32_MAX, 0}) == fill) --y;
    tracks.push_back(ImVec2(caption.x + 200, y - 4));
    for (const char* beside : {"Stopped  45.0%", "Stopped  0.0%"})
      for (const Drawn& d : drawn_at(beside)) tracks.push_back(ImVec2(d.max.x + 12, (d.min.y + d.max.y) / 2));
    EXPECT_EQ(tracks.size(), 5u) << theme.id;
    for (ImVec2 at : tracks) {
      const std::vector<Layer> layers = layers_at(at);
      ASSERT_FALSE(layers.empty());
      const Color track = seen(layers, {INT32_MAX, 0});
      const Color behind = seen(layers, layers.back().order);
      EXPECT_GE(contrast_ratio(track, behind), 3.0)
          << theme.id << ": " << text(track) << " on " << text(behind) << " at " << at.x << "," << at.y;
    }
  }
}

}  // namespace
}  // namespace kvd::ui::test
