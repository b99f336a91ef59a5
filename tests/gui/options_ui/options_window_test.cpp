// The Options window's frame: the page list, Close, Restore defaults with its
// question, the change protocol and the saved note that follows the real save.
#include <filesystem>
#include <fstream>

#include "gui/options_ui/options_fixture.h"
#include "gui/store/data_file.h"

namespace kvd::ui::test {
namespace {

namespace fs = std::filesystem;

using OptionsFrame = OptionsFixture;

// The page number lives in the app and not in the window, so it is still there after options_open
// goes false and the window is drawn again.
TEST_F(OptionsFrame, AFreshStartShowsGeneralAndTheChosenPageSurvivesClosing) {
  EXPECT_EQ(app->options_page, static_cast<std::uint8_t>(OptionsPage::General));
  settle();
  ASSERT_NE(window(), nullptr);
  click(list_row(OptionsPage::Sounds));
  EXPECT_EQ(app->options_page, static_cast<std::uint8_t>(OptionsPage::Sounds));
  // Once the selection has slid in, the row wears the selection colour.
  driver.set_step(0.2f);
  // Two frames at the longer step give the slide 0.4 s of driver time. The fill is compared
  // exactly, so a row still blending between colours would fail.
  frame();
  frame();
  EXPECT_EQ(driver.fill_at(list_row(OptionsPage::Sounds)), im_u32(palette.selection));
  EXPECT_NE(driver.fill_at(list_row(OptionsPage::General)), im_u32(palette.selection));

  fade_flashes();
  auto buttons = secondary_buttons(bar_rect());
  ASSERT_EQ(buttons.size(), 2u) << "Restore defaults and Close";
  // The list has Restore defaults first and Close last; Restoring::ask() takes the front of the
  // same list.
  click(centre(buttons.back()));
  EXPECT_FALSE(app->options_open);
  app->options_open = true;
  settle();
  EXPECT_EQ(app->options_page, static_cast<std::uint8_t>(OptionsPage::Sounds));
}

TEST_F(OptionsFrame, TheTitleBarCloseButtonClosesAndAFrameWithoutEditsWritesNothing) {
  open_on(OptionsPage::FileTypes);
  const fs::path file = core.data() / "settings.json";
  // With the file gone beforehand, a save made by one of the five frames would bring it back. The
  // flush makes a write that is still waiting count too.
  fs::remove(file);
  driver.frames(5, ui());
  app->flush_saves();
  EXPECT_FALSE(fs::exists(file)) << "no edit, no save";
  ImGuiWindow* w = window();
  ASSERT_NE(w, nullptr);
  const ImRect bar = w->TitleBarRect();
  const float size = ImGui::GetFontSize();
  // The button's centre is worked out from the style: with padding 4 and font size 14, a bar
  // ending at x = 800 is clicked at 800 - 4 - 7 = 789.
  click(ImVec2(bar.Max.x - ImGui::GetStyle().FramePadding.x - size / 2, bar.Min.y + ImGui::GetStyle().FramePadding.y + size / 2));
  EXPECT_FALSE(app->options_open);
}

// Starts the app on settings that mix the five fields a restore keeps with others it must reset,
// plus a running queue and a speed limit in force. The tests then go through ask() or confirm()
// and compare the result with the snapshot in before.
struct Restoring : OptionsFixture {
  store::Settings before;

  void SetUp() override {
    store::Settings s = core.default_settings();
    s.lang = "de";
    s.theme = "marlune-acik";
    s.follow_system = true;
    s.autostart = true;
    s.logins = {store::Login{"*.ornek.test", "ayse", "korunmus"}};
    s.capture_exts = "abc";
    store::Queue night;
    night.id = 3;
    night.name = "Gece";
    s.queues = {night};
    s.limit_on = true;
    s.limit_kbs = 100;
    s.site_rules.resize(1);
    s.site_rules[0].site = "x.test";
    // Written before the base SetUp, so that the app comes up with these settings and no edit has
    // to put them in.
    core.write_settings(s);
    OptionsFixture::SetUp();
    // Row 41 belongs to queue 3 and loses it in the restore; row 42 is in no queue.
    for (std::uint64_t id : {41, 42}) {
      store::Item row;
      row.id = id;
      row.url = "https://x.test/" + std::to_string(id);
      row.status = store::ItemStatus::Stopped;
      row.in_queue = id == 41;
      row.queue = id == 41 ? 3 : 0;
      app->downloads.push_back(row);
    }
    // The restore needs a running queue to drop and a limit of 100 to bring down to 0, otherwise
    // the later checks would hold without it.
    app->start_queue(3);
    app->apply_limit_schedule();
    ASSERT_EQ(app->effective_limit_kbs, 100u);
    // The setup's own writes are finished and their outcome taken, so that the saved note can only
    // come from what a test does.
    app->flush_saves();
    (void)app->take_settings_outcome();
    before = app->settings;
    open_on(OptionsPage::FileTypes);
  }
  // The bar's Restore defaults button, then the question's confirming one.
  void ask() {
    fade_flashes();
    auto buttons = secondary_buttons(bar_rect());
    ASSERT_EQ(buttons.size(), 2u);
    click(centre(buttons.front()));
  }
  void confirm() {
    ask();
    ASSERT_FALSE(popup_rect().GetWidth() <= 0) << "no question";
    fade_flashes();
    // The confirming button is the one filled with the accent colour; Cancel is found through
    // secondary_buttons.
    auto yes = shapes_of(accent_fill(palette.accent), popup_rect());
    ASSERT_FALSE(yes.empty());
    // The confirmation is applied inside the frame of the release.
    driver.move_mouse(centre(yes.front()));
    // Pressed and released by hand, with no frame after the release one, so callers see the state
    // exactly as that frame left it.
    frame();
    driver.press();
    frame();
    driver.release();
    frame();
    driver.move_mouse(ImVec2(-1000, -1000));
  }
  // Matches the note's colour at full opacity only, so a half-faded note counts as not shown.
  bool note_shown() {
    return text_in(ImGui::GetColorU32(im_vec4(color_from_rgb(palette.ok, 1.0f))), bar_rect());
  }
};

TEST_F(Restoring, TheQuestionComesFirstAndCancelKeepsEverything) {
  ask();
  ASSERT_GT(popup_rect().GetWidth(), 0) << "Restore defaults asks first";
  EXPECT_EQ(app->settings, before);
  fade_flashes();
  auto no = secondary_buttons(popup_rect());
  ASSERT_EQ(no.size(), 1u);
  click(centre(no.front()));
  EXPECT_LE(popup_rect().GetWidth(), 0);
  EXPECT_EQ(app->settings, before);
  EXPECT_EQ(saved(), before);
  EXPECT_FALSE(note_shown());
}

TEST_F(Restoring, ConfirmingKeepsTheFiveFieldsMovesOrphanRowsRecomputesTheLimitAndSaves) {
  ASSERT_NO_FATAL_FAILURE(confirm());
  const store::Settings& s = app->settings;
  // Built from the defaults and not from before, so that a sixth field keeping its old value would
  // break the equality.
  store::Settings expected = store::Settings::make_default();
  expected.lang = "de";
  expected.theme = "marlune-acik";
  expected.follow_system = true;
  expected.autostart = true;
  expected.logins = before.logins;
  EXPECT_EQ(s, expected);
  EXPECT_TRUE(s.queues.empty());
  EXPECT_TRUE(s.site_rules.empty());
  EXPECT_EQ(app->effective_limit_kbs, 0u) << "the limit in force follows at once";
  // The row's queue goes from 3 to 0 while in_queue stays true: it changes queue and does not
  // leave the queues.
  EXPECT_EQ(app->find(41)->queue, 0u) << "the row of the queue that went is in the main queue";
  EXPECT_TRUE(app->find(41)->in_queue);
  EXPECT_FALSE(app->running_queues.contains(3));
  EXPECT_EQ(saved(), expected) << "written in the frame of the click";
  frame();
  EXPECT_TRUE(note_shown()) << "the save worked";
  EXPECT_EQ(app->options_saved_at, core.clock.frame);
}

TEST_F(Restoring, TheSavedNoteFadesAfterOneAndAHalfSecondsAndIsGoneAtTwoAndAHalf) {
  EXPECT_FALSE(note_shown()) << "nothing saved by the window yet";
  ASSERT_NO_FATAL_FAILURE(confirm());
  app->flush_saves();
  struct Case {
    double after;
    float opacity;
  };
  const double saved_at = core.clock.frame;
  // Full opacity lasts until 1.5 s and then falls evenly over one second: at 2.0 s it is 1 - (2.0
  // - 1.5) = 0.5, and at 2.6 s nothing is left.
  for (const Case& c : {Case{1.4, 1.0f}, Case{2.0, 0.5f}, Case{2.6, 0.0f}}) {
    core.clock.frame = saved_at + c.after;
    frame();
    const ImRect bar = bar_rect();
    // Both opacities are looked for each time and only the expected one may be found; at 2.6 s
    // neither may.
    for (float a : {1.0f, 0.5f})
      EXPECT_EQ(text_in(ImGui::GetColorU32(im_vec4(color_from_rgb(palette.ok, a))), bar), a == c.opacity)
          << c.after << " s after the save, opacity " << a;
  }
  // Reopened within the 2.5 s, the note that is still fading shows again.
  app->options_open = false;
  frame();
  // Turns the clock back from 2.6 s to 1.0 s after the save, where the note is at the full opacity
  // note_shown() looks for.
  core.clock.frame = saved_at + 1.0;
  app->options_open = true;
  settle();
  EXPECT_TRUE(note_shown());
}

TEST_F(Restoring, AFailedSaveShowsNoNoteButTheStoresNotice) {
  const fs::path file = core.data() / "settings.json";
  fs::remove(file);
  // A directory under the file's name cannot be overwritten by a file, so the save fails. The
  // entry inside it also keeps a plain remove from clearing the way.
  fs::create_directories(file / "in-the-way");
  ASSERT_NO_FATAL_FAILURE(confirm());
  app->flush_saves();
  frame();
  frame();
  EXPECT_FALSE(note_shown());
  // A negative time means there is no successful save for the note to follow.
  EXPECT_LT(app->options_saved_at, 0);
  EXPECT_TRUE(store::take_save_error().has_value()) << "the failure is the store's to show";

  fs::remove_all(file);
  ASSERT_NO_FATAL_FAILURE(confirm());
  app->flush_saves();
  frame();
  EXPECT_TRUE(note_shown()) << "the next save worked";
}

}  // namespace
}  // namespace kvd::ui::test
