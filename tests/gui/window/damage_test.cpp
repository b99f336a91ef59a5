// A frame fills again only the areas whose draw data changed, and the screen
// shows the whole picture right afterwards: what changed and what did not.
#include <GLFW/glfw3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gui/harness/screen.h"
#include "gui/toolkit/look.h"
#include "window_fixture.h"

namespace kvd {
namespace {

constexpr Color kRed = opaque(220, 30, 30), kBlue = opaque(30, 30, 220), kGreen = opaque(30, 200, 60);

ImU32 u32(Color c) { return IM_COL32(c.r, c.g, c.b, 255); }

struct Damage : test::WindowFixture {
  float bar = 100, far_bar = 40;  // widths of a gradient bar at the left and a plain one far right
  std::string label = "abc";
  void SetUp() override { open(480, 320); }
  // One list: the gradient bar, a long text, a text that may grow, a green box, the far bar.
  Window::Ui ui() {
    return [this] {
      ImDrawList* dl = ImGui::GetBackgroundDrawList();
      dl->AddRectFilledMultiColor(ImVec2(20, 20), ImVec2(20 + bar, 40), u32(kRed), u32(kBlue), u32(kBlue), u32(kRed));
      dl->AddText(ImVec2(20, 60), IM_COL32_WHITE, "a long line of text between the two bars");
      dl->AddText(ImVec2(20, 150), IM_COL32_WHITE, label.c_str());
      dl->AddRectFilled(ImVec2(20, 200), ImVec2(120, 220), u32(kGreen));
      dl->AddRectFilled(ImVec2(380, 20), ImVec2(380 + far_bar, 40), u32(kGreen));
    };
  }
  std::vector<Area> present() {
    window->draw_frame(ui());
    return window->last_filled();
  }
  static std::string text(const std::vector<Area>& areas) {
    std::string t;
    for (const Area& a : areas)
      t += std::to_string(int(a.x)) + "," + std::to_string(int(a.y)) + "-" + std::to_string(int(a.z)) + "," +
           std::to_string(int(a.w)) + " ";
    return t;
  }
  static bool covers(const std::vector<Area>& areas, ImVec2 at) {
    for (const Area& a : areas)
      if (at.x >= a.x && at.x <= a.z && at.y >= a.y && at.y <= a.w) return true;
    return false;
  }
};

TEST_F(Damage, OnlyTheChangedAreasAreFilledAndTheScreenShowsTheWhole) {
  window->draw_frame(ui());
  window->draw_frame(ui());
  const auto presented = window->frames_presented();
  window->draw_frame(ui());
  EXPECT_EQ(window->frames_presented(), presented) << "the same picture is not presented again";

  bar = 60;  // the right edge moves: the whole gradient changes, the rest does not
  auto areas = present();
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_TRUE(covers(areas, ImVec2(22, 30)) && covers(areas, ImVec2(118, 30))) << "the old and new bar";
  EXPECT_FALSE(covers(areas, ImVec2(400, 30)));
  EXPECT_FALSE(covers(areas, ImVec2(60, 210)));

  bar = 80, far_bar = 60;  // two changes apart: two areas, nothing between them
  areas = present();
  EXPECT_EQ(areas.size(), 2u);
  EXPECT_TRUE(covers(areas, ImVec2(90, 30)) && covers(areas, ImVec2(430, 30)));
  EXPECT_FALSE(covers(areas, ImVec2(250, 30)));

  label = "abcdefgh";  // more vertices in the middle of the list: only the text
  areas = present();
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_TRUE(covers(areas, ImVec2(50, 158))) << "the letters added: " << text(areas);
  EXPECT_FALSE(covers(areas, ImVec2(60, 210)));
  EXPECT_FALSE(covers(areas, ImVec2(50, 30)));

  const auto shots = std::filesystem::path(KVD_BINARY_DIR) / "test-shots";
  std::filesystem::create_directories(shots);
  const auto shot = test::screenshot(*x, shots / "window_damage.png");
  ASSERT_TRUE(shot);
  const auto at = [&](int px, int py) { return shot->at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)); };
  const Color bg = opaque(current_look().palette.bg.r, current_look().palette.bg.g, current_look().palette.bg.b);
  EXPECT_EQ(at(110, 30), bg) << "where the bar ended before";
  EXPECT_NE(at(95, 30), bg) << "the bar's new end";
  EXPECT_EQ(at(60, 210), kGreen) << "never filled again, still shown";
  EXPECT_EQ(at(430, 30), kGreen) << "the far bar grown";
  EXPECT_EQ(at(445, 30), bg);
}

// In a child: an X error the program does not handle ends it with 1.
int resized_during_a_frame() {
  std::string error;
  auto window = Window::open({.width = 480, .height = 320, .title = "test"}, &error);
  if (!window) {
    std::fprintf(stderr, "no window: %s\n", error.c_str());
    return 11;
  }
  float bar = 100;
  bool grow = false;
  auto ui = [&] {
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(20, 20), ImVec2(20 + bar, 40), u32(kGreen));
    // Laid out for the old size; the canvas finds the new one. No manager here: at once.
    if (grow) glfwSetWindowSize(window->handle(), 600, 500);
  };
  window->draw_frame(ui);
  bar = 60;  // a part only: the back buffer is now known at the old size
  window->draw_frame(ui);
  bar = 80, grow = true;
  window->draw_frame(ui);
  const auto& filled = window->last_filled();
  if (filled.size() != 1 || filled.front().z < 480 || filled.front().w < 320) {
    std::fprintf(stderr, "a new canvas presented in parts\n");
    return 12;
  }
  grow = false;
  // The same picture again, shown whole at once: the screen's buffer may not have
  // had the new size when the last one was swapped.
  const auto presented = window->frames_presented();
  window->draw_frame(ui);
  if (window->frames_presented() != presented + 1 || window->last_filled().size() != 1 ||
      window->last_filled().front().z < 600 || window->last_filled().front().w < 500) {
    std::fprintf(stderr, "the frame after a new size was not shown whole\n");
    return 13;
  }
  bar = 40;
  window->draw_frame(ui);
  return 0;
}

// The window manager resizes the window between the frame's layout and its
// rendering (a maximise under load): the new, empty canvas goes to the screen
// whole, and so does the frame after it, never as parts placed for a size the
// screen's buffer does not have yet.
TEST(Resized, AFrameWhoseWindowWasResizedUnderItIsPresentedWhole) {
  auto x = test::Xvfb::start(800, 600);
  ASSERT_TRUE(x);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(resized_during_a_frame());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kvd
