// The toolbar-customisation window's host in headless frames: what is saved and
// when, the working list held between frames, reset and the close button.
#include <functional>
#include <utility>

#include "gui/dialogs/dialog_fixture.h"
#include "gui/store/settings.h"
#include "gui/zip_ui/toolbar_customize.h"
#include "support/files.h"

namespace kvd::ui::test {
namespace {

// What the next frame's body does to the working list and the flags, as a click would.
std::function<void(std::vector<std::string>&, bool&, bool&)> g_edit;
// Stands in for the window's body in toolbar_customize_step: the real body draws first, then a
// waiting edit changes the same list and flags, as a click in that frame would. The edit is taken
// out of g_edit before it runs, so it happens once and later frames draw unchanged. The tests open
// the window by its flag in the app, settle, queue an edit through in_next_frame, and compare the
// window's working list with the stored settings and the file.
void scripted_body(std::vector<std::string>& list, bool& labels, bool& small, const Palette& palette) {
  toolbar_customize_window(list, labels, small, palette);
  if (g_edit) std::exchange(g_edit, nullptr)(list, labels, small);
}

// The edit state lives in the fixture because the step needs the same one in each frame; a fresh
// one would lose changes not yet stored.
struct ToolbarWindow : DialogFixture {
  ToolbarEdit edit;
  void SetUp() override {
    DialogFixture::SetUp();
    after_dialogs = [this] { toolbar_customize_step(*app, palette, edit, scripted_body); };
  }
  // g_edit is global: an edit that no frame picked up would otherwise run in the next test.
  void TearDown() override { g_edit = nullptr; }
  // An empty text stands for a file not written yet.
  std::string saved() {
    app->flush_saves();
    const auto path = core.data() / "settings.json";
    return std::filesystem::exists(path) ? kvd::test::read_file(path) : "";
  }
  // The list the window edits, as the next frame will see it.
  std::vector<std::string>& working() { return edit.begin(normalize_toolbar(app->settings.toolbar)); }
  // Draws one frame, so the edit has run on return, provided the window is open.
  void in_next_frame(std::function<void(std::vector<std::string>&, bool&, bool&)> change) {
    g_edit = std::move(change);
    driver.frame(ui());
  }
};

TEST_F(ToolbarWindow, OpeningAndClosingSavesNothingNotEvenACleanedList) {
  app->settings.toolbar = {"add", "bogus", "|", "resume"};
  app->save_settings();
  const std::string before = saved();
  app->toolbar_customize_open = true;
  settle();
  // The unknown "bogus" is gone from the working list, while the settings checked below still hold
  // it: cleaning alone counts as no change.
  EXPECT_EQ(working(), (std::vector<std::string>{"add", "|", "resume"}));
  driver.click(close_button_of("Customize toolbar"), ui());
  EXPECT_FALSE(app->toolbar_customize_open);
  EXPECT_EQ(app->settings.toolbar, (std::vector<std::string>{"add", "bogus", "|", "resume"}));
  EXPECT_EQ(saved(), before);
}

// It opens at 340 x 420 whatever its content, and the columns beyond stay reachable.
TEST_F(ToolbarWindow, OpensAtItsDefaultSize) {
  app->toolbar_customize_open = true;
  settle();
  // ImGui also finds windows it merely remembers, so WasActive is needed to know that this one was
  // really drawn.
  ImGuiWindow* w = ImGui::FindWindowByName("Customize toolbar");
  ASSERT_TRUE(w && w->WasActive);
  EXPECT_EQ(w->Size.x, 340);
  EXPECT_EQ(w->Size.y, 420);
  EXPECT_TRUE(w->ScrollbarX) << "the two columns are wider than the window";
  EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoResize);
}

TEST_F(ToolbarWindow, AChangeIsStoredCleanAndSavedInItsFrame) {
  app->settings.toolbar = {"add", "bogus", "resume", "stop"};
  app->toolbar_customize_open = true;
  settle();
  // The positions are those of the cleaned list add, resume, stop. The swap gives resume, add,
  // stop, and "bogus" leaves the settings along with it.
  in_next_frame([](auto& list, bool&, bool&) { std::swap(list[0], list[1]); });
  EXPECT_EQ(app->settings.toolbar, (std::vector<std::string>{"resume", "add", "stop"}));
  app->flush_saves();
  EXPECT_EQ(store::load_settings(core.data()).toolbar, app->settings.toolbar);
}

TEST_F(ToolbarWindow, AnAddedSeparatorWaitsInTheWindowUntilMovedIntoPlace) {
  app->settings.toolbar = {"add", "resume", "stop"};
  app->save_settings();
  const std::string before = saved();
  app->toolbar_customize_open = true;
  settle();
  // The working list is now add, resume, stop, | but cleans to add, resume, stop. That equals the
  // stored list, so nothing is saved.
  in_next_frame([](auto& list, bool&, bool&) { list.push_back("|"); });
  // Several frames, because a list rebuilt from the settings in each frame would drop the waiting
  // separator here.
  driver.frames(3, ui());
  EXPECT_EQ(app->settings.toolbar, (std::vector<std::string>{"add", "resume", "stop"})) << "a last separator is none";
  EXPECT_EQ(saved(), before);
  ASSERT_EQ(working().size(), 4u) << "still offered for moving";
  // Now the separator stands between resume and stop, survives the cleaning and is stored.
  in_next_frame([](auto& list, bool&, bool&) { std::swap(list[2], list[3]); });
  EXPECT_EQ(app->settings.toolbar, (std::vector<std::string>{"add", "resume", "|", "stop"}));
}

TEST_F(ToolbarWindow, AFlagAloneIsSaved) {
  app->settings.toolbar = {"redownload"};
  app->toolbar_customize_open = true;
  settle();
  // The list stays as it was, so the changed flag has to be enough to cause the save.
  in_next_frame([](auto&, bool&, bool& small) { small = true; });
  app->flush_saves();
  EXPECT_TRUE(store::load_settings(core.data()).toolbar_small);
  EXPECT_EQ(store::load_settings(core.data()).toolbar, (std::vector<std::string>{"redownload"}));
}

}  // namespace
}  // namespace kvd::ui::test
