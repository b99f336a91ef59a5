// Tooltips in headless frames: shown for the hovered, enabled control only, and
// hidden by a click until the pointer has left the control.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <string>
#include <vector>

#include "gui/harness/frames.h"
#include "gui/toolkit/tooltip.h"

namespace kvd {
namespace {

enum class Step { Hover, Press, Release, Leave };

struct TooltipCase {
  std::string name;
  bool button;  // a button, else a line of plain text (no id of its own)
  bool enabled;
  std::vector<Step> steps;
  std::vector<bool> shown;  // after each step
};

TEST(Tooltip, ShowsForTheHoveredEnabledControlUntilItIsClicked) {
  const ImVec2 over(30, 18), away(400, 300);
  const TooltipCase cases[] = {
      {"hovered and enabled", true, true, {Step::Hover}, {true}},
      {"not hovered", true, true, {Step::Leave}, {false}},
      {"disabled", true, false, {Step::Hover, Step::Press, Step::Release}, {false, false, false}},
      {"clicked hides until the pointer leaves",
       true,
       true,
       {Step::Hover, Step::Press, Step::Release, Step::Leave, Step::Hover},
       {true, false, false, false, true}},
      {"plain text", false, true, {Step::Hover, Step::Press, Step::Release, Step::Leave, Step::Hover},
       {true, false, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FrameDriver driver({640, 400});
    const auto ui = [&] {
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      if (!c.enabled) ImGui::BeginDisabled();
      if (c.button) ImGui::Button("Save", ImVec2(80, 20));
      else ImGui::TextUnformatted("Saved in the folder");
      if (!c.enabled) ImGui::EndDisabled();
      item_tooltip("the tip");
    };
    driver.move_mouse(away);
    driver.frames(2, ui);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      switch (c.steps[i]) {
        case Step::Hover: driver.move_mouse(over); break;
        case Step::Press: driver.press(); break;
        case Step::Release: driver.release(); break;
        case Step::Leave: driver.move_mouse(away); break;
      }
      driver.frames(2, ui);
      ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
      EXPECT_EQ(tip != nullptr && tip->Active, c.shown[i]) << "after step " << i;
    }
  }
}

}  // namespace
}  // namespace kvd
