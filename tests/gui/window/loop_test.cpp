#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "gui/toolkit/buttons.h"
#include "gui/toolkit/cursors.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/repaint.h"
#include "gui/widgets/toggle.h"
#include "gui/harness/pixels.h"
#include "window_fixture.h"

namespace kvd {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Loop : test::WindowFixture {
  Palette p;
  bool on = false;
  std::vector<Clock::time_point> frame_times;
  void SetUp() override {
    open(480, 320);
    p = apply_theme(load_theme_list(), "marlune-lacivert");
    apply_look(current_look(), ImGui::GetStyle());
  }
  // A window with nothing moving: text, an icon, a button and a switch at rest.
  Window::Ui still() {
    return [this] {
      frame_times.push_back(Clock::now());
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::Begin("still", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
      ImGui::TextUnformatted("Nothing moves here");
      secondary_button(true, "Button");
      toggle_switch(p, on);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      paint_icon(ImGui::GetWindowDrawList(), at, at + ImVec2(24, 24), IconKind::gear, p.text, p.accent);
      ImGui::Dummy(ImVec2(24, 24));
      ImGui::End();
    };
  }
  std::size_t frames_during(Clock::duration span, const Window::Ui& ui) {
    const auto before = window->frames_drawn();
    window->run(ui, Clock::now() + span);
    return window->frames_drawn() - before;
  }
  // Until the X server's first events (map, expose, focus) are drawn and nothing
  // more comes; a loaded machine may deliver them late.
  std::size_t settle(const Window::Ui& ui) {
    std::size_t drawn = 0;
    for (int i = 0; i < 50; ++i) {
      const auto n = frames_during(200ms, ui);
      drawn += n;
      if (n == 0 && drawn > 0) break;
    }
    return drawn;
  }
};

TEST_F(Loop, IdleWindowDrawsNoFrameOverOneSecondStretches) {
  const auto ui = still();
  EXPECT_GE(settle(ui), 2u) << "a new window settles in two frames";
  EXPECT_EQ(frames_during(1s, ui), 0u);
  EXPECT_EQ(frames_during(1s, ui), 0u);
}

TEST_F(Loop, WakeFromAnotherThreadDrawsAndThenIdles) {
  const auto ui = still();
  settle(ui);
  std::thread([this] { window->wake(); }).join();
  const auto woken = frames_during(1s, ui);
  EXPECT_GE(woken, 1u);
  EXPECT_LE(woken, 2u);
  EXPECT_EQ(frames_during(1s, ui), 0u);
}

TEST_F(Loop, AnimationDrawsUntilItSettles) {
  const auto ui = still();
  settle(ui);
  on = true;  // the switch slides for 0.15 s
  window->wake();
  frame_times.clear();
  const auto start = Clock::now();
  const auto n = frames_during(1s, ui);
  EXPECT_GE(n, 5u) << "the slide is animated";
  EXPECT_LE(n, 30u) << "at most 60 frames a second";
  EXPECT_LT(frame_times.back() - start, 900ms);
  EXPECT_EQ(frames_during(1s, ui), 0u) << "and then it stops";
}

TEST_F(Loop, TimerDeadlineDrawsOneFrameThen) {
  settle(still());
  bool asked = false;
  auto ui = [&, base = still()] {
    base();
    if (!asked) repaint().request_after(0.3);
    asked = true;
  };
  window->wake();
  frame_times.clear();
  const auto start = Clock::now();
  const auto n = frames_during(1s, ui);
  ASSERT_GE(frame_times.size(), 2u);
  EXPECT_LE(n, 3u);
  EXPECT_GE(frame_times.back() - start, 290ms) << "the timer's frame";
  EXPECT_EQ(frames_during(1s, ui), 0u) << "one timer, one frame";
}

// A frame whose picture equals the one on screen is built but not rendered
// again; a changed picture, and every capture, is.
TEST_F(Loop, AnUnchangedPictureIsNotRenderedAgain) {
  std::string label = "first";
  auto ui = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("label", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(label.c_str());
    ImGui::End();
  };
  settle(ui);
  // What the X server took from the screen while settling (a late expose, the
  // focus) is drawn by the next frame whatever it holds: that one first.
  window->draw_frame(ui);
  const auto built = window->frames_drawn(), shown = window->frames_presented();
  for (int i = 0; i < 3; ++i) window->draw_frame(ui);
  EXPECT_EQ(window->frames_drawn(), built + 3);
  EXPECT_EQ(window->frames_presented(), shown);
  label = "tsrif";  // the same glyphs: the window keeps its size
  window->draw_frame(ui);
  window->draw_frame(ui);
  EXPECT_EQ(window->frames_presented(), shown + 1);
  RgbaImage picture;
  window->draw_frame(ui, &picture);
  EXPECT_EQ(window->frames_presented(), shown + 2);
  EXPECT_FALSE(picture.pixels.empty());
}

}  // namespace
}  // namespace kvd

namespace kvd {
namespace {

// A click from the X server (xdotool) reaches the switch while the loop waits for events.
TEST_F(Loop, ClickThroughTheXServerFlipsASwitch) {
  ImVec2 at;
  bool was_on = on;
  auto ui = [&] {
    ImGui::SetNextWindowPos(ImVec2(40, 40));
    ImGui::Begin("switch", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    at = ImGui::GetCursorScreenPos();
    if (toggle_switch(p, on)) window->close();  // ends run() as soon as the click arrives
    ImGui::End();
  };
  settle(ui);
  const int px = static_cast<int>(at.x) + 19, py = static_cast<int>(at.y) + 10;
  std::thread clicker([px, py] {
    // Focused first: the toolkit reads the pointer only in a focused window, and on
    // a busy server the window may have been mapped after GLFW gave up waiting to focus it.
    std::string cmd = "xdotool search --name '^test$' windowfocus --sync mousemove --window %1 " +
                      std::to_string(px) + " " + std::to_string(py) + " click 1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  });
  window->run(ui, Clock::now() + 30s);  // the deadline only bounds a failure
  clicker.join();
  EXPECT_NE(on, was_on);
}

}  // namespace
}  // namespace kvd

namespace kvd {
namespace {

// A language list asks for the full font set every frame; it is built off the
// drawing thread and swapped in between frames. Once in the texture, the atlas
// keeps neither its pixels nor the font files in memory.
TEST_F(Loop, FullFontSetArrivesWithoutBlockingTheLoop) {
  constexpr ImWchar kZhong = 0x4E2D;  // a Chinese character the Chinese table uses
  const auto ui_font_has = [] { return ImGui::GetFont()->FindGlyphNoFallback(kZhong) != nullptr; };
  bool had_it_at_first = true, has_it = false, kept_pixels = true, kept_files = true;
  std::size_t frames_before = 0;
  auto ui = [&] {
    if (frames_before == 0) had_it_at_first = ui_font_has(), frames_before = window->frames_drawn() + 1;
    apply_fonts("zh");
    ImGui::Begin("languages", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("\u4e2d\u6587");
    ImGui::End();
    if (!ui_font_has()) return;
    has_it = true, window->close();
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    kept_pixels = atlas.TexPixelsAlpha8 || atlas.TexPixelsRGBA32;
    kept_files = std::ranges::any_of(atlas.ConfigData, [](const ImFontConfig& cfg) { return cfg.FontData; });
  };
  window->run(ui, Clock::now() + 60s);  // the deadline only bounds a failure
  EXPECT_FALSE(had_it_at_first) << "the base set has no Chinese faces";
  EXPECT_TRUE(has_it);
  EXPECT_FALSE(kept_pixels) << "the atlas's pixels stay in memory beside its texture";
  EXPECT_FALSE(kept_files) << "the atlas keeps copies of the font files";
}

// The driver holds the atlas at one byte a texel (a software renderer keeps it in
// our memory), the first atlas and one built again for another language; text
// still draws in its own colour, blended over the background by its glyphs' cover.
TEST_F(Loop, TextDrawsInItsColourFromAOneByteAtlas) {
  const Color bg = opaque(40, 80, 120);
  const auto font_texture_format = [] {
    GLint bound = 0, format = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(ImGui::GetIO().Fonts->TexID)));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return format;
  };
  bool chinese = false, rebuilt = false;
  GLint format = 0;
  ImVec2 from, to;
  auto ui = [&] {
    if (chinese) apply_fonts("zh");
    rebuilt = ImGui::GetFont()->FindGlyphNoFallback(0x4E2D) != nullptr;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(480, 320));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(40 / 255.f, 80 / 255.f, 120 / 255.f, 1));
    ImGui::Begin("ink", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 0, 0, 1));
    ImGui::SetWindowFontScale(3);  // stems wide enough to have cores of full cover
    ImGui::SetCursorPos(ImVec2(20, 20));
    ImGui::TextUnformatted(rebuilt ? "Ink \u4e2d\u6587 Wq" : "Ink Wq");
    from = ImGui::GetItemRectMin(), to = ImGui::GetItemRectMax();
    ImGui::PopStyleColor();
    ImGui::End();
    ImGui::PopStyleColor();
    format = font_texture_format();
  };
  const auto check = [&](const char* shot) {
    RgbaImage picture;
    window->draw_frame(ui, &picture);
    test::save_shot(picture, shot);
    EXPECT_EQ(format, GL_R8) << shot;
    // Every pixel of the text lies between the background and the ink.
    std::size_t inked = 0, bare = 0, off = 0, all = 0;
    for (int row = static_cast<int>(from.y); row < static_cast<int>(to.y); ++row)
      for (int col = static_cast<int>(from.x); col < static_cast<int>(to.x); ++col, ++all) {
        const Color c = test::pixel(picture, col, row);
        const float cover = 1.0f - static_cast<float>(c.g) / 80.0f;
        const Color expected = opaque(static_cast<std::uint8_t>(std::lround(40 + cover * 215)), c.g,
                                      static_cast<std::uint8_t>(std::lround(120 * (1 - cover))));
        off += !test::near(c, expected, 6);
        inked += cover > 0.6f;
        bare += test::near(c, bg, 4);
      }
    EXPECT_EQ(off, 0u) << shot << ": pixels of another colour";
    EXPECT_GT(inked, all / 50) << shot << ": the glyphs' cores are near the ink";
    EXPECT_GT(bare, all / 3) << shot << ": between the glyphs the background shows";
  };
  settle(ui);
  check("one-byte-atlas.png");
  chinese = true;
  window->draw_frame(ui);
  window->run([&] {
    ui();
    if (rebuilt) window->close();
  }, Clock::now() + 60s);  // the deadline only bounds a failure
  ASSERT_TRUE(rebuilt);
  check("one-byte-atlas-rebuilt.png");
}

}  // namespace
}  // namespace kvd

namespace kvd {
namespace {

// Taps sent while a frame is being drawn are all read at once before the next
// frame, presses and releases together: every tap must still be seen once.
// (Other keys between the taps, 30 ms apart: GLFW drops a press that carries
// the same server time as the key's last one.)
TEST_F(Loop, KeyTapsBetweenTwoFramesAreEachSeenOnce) {
  int enters = 0;
  bool typed = false;
  auto ui = [&] {
    ImGui::Begin("keys", nullptr, ImGuiWindowFlags_NoSavedSettings);
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) && ++enters == 3) window->close();
    ImGui::End();
  };
  settle(ui);
  auto typing_ui = [&] {
    ui();
    if (std::exchange(typed, true)) return;
    EXPECT_EQ(std::system("xdotool search --name '^test$' windowfocus --sync key --delay 30 Return Escape Return "
                          "Escape Return"),
              0);
  };
  window->wake();  // a first frame, which types
  window->run(typing_ui, Clock::now() + 30s);  // the deadline only bounds a failure
  EXPECT_EQ(enters, 3);
}

// A chord whose keys arrive between frames in any order a hand or xdotool sends
// them (Ctrl often let go before N; Ctrl seen down a frame earlier than the rest)
// is Ctrl+N exactly when N went down while Ctrl was held.
TEST_F(Loop, KeyChordsAreSeenWithTheKeysHeldWhenTheirKeyWentDown) {
  constexpr int kCtrl = 341, kN = 78, kDown = 1, kUp = 0;  // GLFW's codes
  struct Case {
    const char* name;
    std::vector<std::vector<std::pair<int, int>>> arrivals;  // what comes before each frame
    int chords, presses;
  };
  const Case cases[] = {
      {"ctrl a frame early, let go before n", {{{kCtrl, kDown}}, {{kN, kDown}, {kCtrl, kUp}, {kN, kUp}}}, 1, 1},
      {"all at once, ctrl let go first", {{{kCtrl, kDown}, {kN, kDown}, {kCtrl, kUp}, {kN, kUp}}}, 1, 1},
      {"all at once, n let go first", {{{kCtrl, kDown}, {kN, kDown}, {kN, kUp}, {kCtrl, kUp}}}, 1, 1},
      {"ctrl tapped, then n", {{{kCtrl, kDown}, {kCtrl, kUp}, {kN, kDown}, {kN, kUp}}}, 0, 1},
      {"n down, ctrl, n up", {{{kN, kDown}, {kCtrl, kDown}, {kN, kUp}, {kCtrl, kUp}}}, 0, 1},
      {"n held, let go and pressed again", {{{kN, kDown}}, {{kN, kUp}, {kN, kDown}, {kN, kUp}}}, 0, 2},
  };
  int chords = 0, presses = 0;
  auto ui = [&] {
    ImGui::Begin("keys", nullptr, ImGuiWindowFlags_NoSavedSettings);
    if (ImGui::IsKeyPressed(kN, false)) {
      ++presses;
      if (ImGui::GetIO().KeyCtrl) ++chords;
    }
    ImGui::End();
  };
  settle(ui);
  // The window's own key callback, called as GLFW would while it polls.
  GLFWkeyfun key = glfwSetKeyCallback(window->handle(), nullptr);
  glfwSetKeyCallback(window->handle(), key);
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chords = presses = 0;
    for (const auto& batch : c.arrivals) {
      for (auto [k, action] : batch) key(window->handle(), k, glfwGetKeyScancode(k), action, 0);
      window->draw_frame(ui);
    }
    for (int i = 0; i < 6; ++i) window->draw_frame(ui);  // what waited
    EXPECT_EQ(chords, c.chords);
    EXPECT_EQ(presses, c.presses);
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << "every release arrived";
  }
}


// Each arrow's point is white at the side it points to; the bar is at the other.
TEST(ResizeArrows, EachPointsItsOwnWay) {
  struct Case {
    ResizeArrow arrow;
    int point_x, point_y, bar_x, bar_y;
  };
  const Case cases[] = {{ResizeArrow::east, 20, 11, 4, 8},
                        {ResizeArrow::west, 3, 11, 19, 8},
                        {ResizeArrow::south, 11, 20, 8, 4},
                        {ResizeArrow::north, 11, 3, 8, 19}};
  auto white = [](const RgbaImage& img, int x, int y) {
    const std::uint8_t* px = &img.pixels[static_cast<std::size_t>(y * 24 + x) * 4];
    return px[0] == 255 && px[3] == 255;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.arrow));
    const RgbaImage img = resize_arrow_image(c.arrow);
    ASSERT_EQ(img.width, 24u);
    ASSERT_EQ(img.pixels.size(), 24u * 24u * 4u);
    EXPECT_TRUE(white(img, c.point_x, c.point_y)) << "the point";
    EXPECT_TRUE(white(img, c.bar_x, c.bar_y)) << "the bar";
    EXPECT_FALSE(white(img, 23 - c.point_x, 23 - c.point_y)) << "no point at the other end";
    EXPECT_EQ(img.pixels[3], 0) << "a clear corner";
  }
}

}  // namespace
}  // namespace kvd
