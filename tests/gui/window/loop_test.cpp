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
