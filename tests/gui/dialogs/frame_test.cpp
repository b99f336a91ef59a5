// The shared dialog window: placement, fixed width, identity apart from the title.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/dialogs/dialog_frame.h"
#include "gui/harness/frames.h"
#include "gui/toolkit/repaint.h"

namespace kvd::ui {
namespace {

TEST(DialogFrame, CentredAboveTheMiddleWithItsWidthAndKeptUnderItsId) {
  kvd::test::FrameDriver driver(ImVec2(1000, 700), true);  // the program's fonts
  std::string title = "First title";
  auto ui = [&] {
    dialog_window(title, "adres_ekle", 400).show([] {
      DialogBody body(400);
      ImGui::TextUnformatted("a long enough line of text that would wrap in a narrower window, and more");
      FooterRow row;
      row.secondary(true, "Cancel");
    });
  };
  driver.frames(3, ui);
  ImGuiWindow* first = ImGui::FindWindowByID(ImHashStr("###adres_ekle"));
  ASSERT_NE(first, nullptr);
  EXPECT_FLOAT_EQ(first->Size.x, 400 + 2 * kDialogMarginX);
  EXPECT_NEAR(first->Pos.x + first->Size.x / 2, 500, 0.5f);
  EXPECT_NEAR(first->Pos.y + first->Size.y / 2, 350 - 30, 0.5f);
  EXPECT_GT(first->Size.y, 60) << "the height follows the content";
  EXPECT_FALSE(first->ScrollbarY) << "the whole content fits";
  EXPECT_FALSE(first->ScrollbarX);

  // Another language: the same window, at the same place.
  title = "Başka başlık";
  driver.frames(2, ui);
  EXPECT_EQ(ImGui::FindWindowByID(ImHashStr("###adres_ekle")), first);
  EXPECT_TRUE(first->Active);
  EXPECT_NEAR(first->Pos.y + first->Size.y / 2, 350 - 30, 0.5f);

  // Dragging the title bar moves nothing.
  ImVec2 before = first->Pos;
  ImVec2 bar(first->Pos.x + 40, first->Pos.y + first->TitleBarHeight() / 2);
  driver.move_mouse(bar);
  driver.frame(ui);
  driver.press();
  driver.frame(ui);
  driver.move_mouse(ImVec2(bar.x + 120, bar.y + 80));
  driver.frames(2, ui);
  driver.release();
  driver.frame(ui);
  EXPECT_EQ(first->Pos.x, before.x);
  EXPECT_EQ(first->Pos.y, before.y);
}

TEST(DialogFrame, AFrameMoreOnlyWhenTheContentChanged) {
  kvd::test::FrameDriver driver(ImVec2(1000, 700), true);
  bool error = false;
  auto ui = [&] {
    dialog_window("Add", "adres_ekle", 400).show([&] {
      DialogBody body(400);
      ImGui::TextUnformatted("Address");
      if (error) ImGui::TextUnformatted("Enter a valid http / https address.");
      FooterRow row;
      row.secondary(true, "Cancel");
    });
  };
  auto asks_for_a_frame = [&] {
    repaint().clear();
    driver.frame(ui);
    return repaint().next().has_value();
  };
  driver.frames(3, ui);
  EXPECT_FALSE(asks_for_a_frame()) << "an idle dialog draws nothing more";
  ImGuiWindow* w = ImGui::FindWindowByID(ImHashStr("###adres_ekle"));
  const float before = w->Size.y;
  error = true;
  EXPECT_TRUE(asks_for_a_frame()) << "the window still has the old height";
  EXPECT_FALSE(asks_for_a_frame());
  EXPECT_GT(w->Size.y, before) << "fitted to the new line";
}

TEST(DialogFrame, CloseButtonOnlyWhenAFlagIsBound) {
  kvd::test::FrameDriver driver(ImVec2(1000, 700));
  bool open = true;
  auto ui = [&] {
    dialog_window("Plain", "plain", 300).show([] { ImGui::TextUnformatted("x"); });
    if (open) dialog_window("About", "hakkinda", 300).close_button(&open).show([] { ImGui::TextUnformatted("y"); });
  };
  driver.frames(3, ui);
  ImGuiWindow* plain = ImGui::FindWindowByID(ImHashStr("###plain"));
  ImGuiWindow* about = ImGui::FindWindowByID(ImHashStr("###hakkinda"));
  ASSERT_TRUE(plain && about);
  EXPECT_TRUE(plain->HasCloseButton == false);
  EXPECT_TRUE(about->HasCloseButton);
  // The close button sits at the right end of the title bar.
  ImVec2 close(about->Pos.x + about->Size.x - about->TitleBarHeight() / 2, about->Pos.y + about->TitleBarHeight() / 2);
  driver.click(close, ui);
  EXPECT_FALSE(open);
}

}  // namespace
}  // namespace kvd::ui
