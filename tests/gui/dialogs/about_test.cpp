// The About window: its links go to the desktop's opener, the version information
// to the clipboard, and both ways of closing clear the flag.
#include <imgui_internal.h>

#include "base/version.h"
#include "gui/crash/build_info.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/i18n/i18n.h"
#include "support/files.h"

namespace kvd::ui::test {
namespace {

// Opens the window through its flag and finds the links by their colour, as runs of glyphs in the
// last frame's draw data. A test gets their places from links() and clicks the centre of a box.
struct AboutFixture : DialogFixture {
  ImU32 link = im_u32(current_look().link);
  void SetUp() override {
    DialogFixture::SetUp();
    app->about_open = true;
    // A new window needs its first frames to find its size; before that the links have no settled
    // place to click.
    settle();
  }
  std::vector<std::pair<ImVec2, ImVec2>> links() {
    // Draws a frame first, since the runs are read from the latest draw data and would otherwise
    // show the state before the last click.
    driver.frame(ui());
    return colour_runs(link);
  }
  std::vector<std::string>& events() { return core.desktop.events; }
};

TEST_F(AboutFixture, LinksOpenThroughTheDesktopOpener) {
  auto shown = links();
  ASSERT_EQ(shown.size(), 4u) << "copy, website, privacy, notices";
  click(centre(shown[1]));
  click(centre(shown[2]));
  click(centre(shown[3]));
  // Three clicks but two commands: the web pages go out as xdg-open commands, while the notices
  // file goes through the desktop's open call and is recorded as an event.
  ASSERT_EQ(core.desktop.commands.size(), 2u);
  EXPECT_EQ(core.desktop.commands[0].argv, (std::vector<std::string>{"xdg-open", "https://marlune.app/"}));
  EXPECT_EQ(core.desktop.commands[1].argv,
            (std::vector<std::string>{"xdg-open", "https://marlune.app/gizlilik.html#en"}));
  EXPECT_EQ(events(), std::vector<std::string>{"open:UCUNCU_TARAF.md"});
}

TEST_F(AboutFixture, CopyPutsTheVersionLinesOnTheClipboardAndShowsTheMarkForTwoSeconds) {
  auto shown = links();
  ASSERT_EQ(shown.size(), 4u);
  click(centre(shown[0]));
  ASSERT_EQ(events().size(), 1u);
  const std::string build = std::string(crash::build_date()) + " (" + std::string(crash::build_git()) + ")";
  EXPECT_EQ(events()[0], "clip:Marlune Download Manager " + std::string(VERSION) + "\nBuild " + build + "\n" + system_text());
  EXPECT_EQ(links().size(), 3u) << "the link gives way to the mark";
  // The old box of the copy link is clicked on purpose: the mark stands there now and must not
  // react.
  click(centre(shown[0]));
  EXPECT_EQ(events().size(), 1u) << "no second copy while the mark shows";
  // One long frame of 2.1 seconds carries the clock past the two seconds of the mark. The normal
  // step is put back before links() draws the next frame.
  driver.set_step(2.1f);
  driver.frame(ui());
  driver.set_step(1.0f / 60);
  EXPECT_EQ(links().size(), 4u);
}

TEST_F(AboutFixture, CloseAndTheTitleBarButtonBothClose) {
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->about_open);

  // The first half closed the window through its button, so the flag is raised again to test the
  // title bar.
  app->about_open = true;
  settle();
  ImGuiWindow* w = ImGui::FindWindowByID(ImHashStr("###hakkinda"));
  ASSERT_TRUE(w && w->Active);
  // The close button is taken as a square as high as the title bar at its right end, so its centre
  // lies half that height in from the corner.
  click(ImVec2(w->Pos.x + w->Size.x - w->TitleBarHeight() / 2, w->Pos.y + w->TitleBarHeight() / 2));
  EXPECT_FALSE(app->about_open);
}

TEST_F(AboutFixture, TheUpdateButtonStartsACheckTheUserAskedFor) {
  ASSERT_TRUE(click_leftmost_secondary());
  // The thread's body is held by the harness and does not run, so the status stays at Checking and
  // can be looked at.
  EXPECT_TRUE(std::holds_alternative<update::state::Checking>(app->update_status->copy()));
  EXPECT_TRUE(app->update_window_wanted);
  EXPECT_EQ(core.threads.bodies.size(), 1u);
  EXPECT_TRUE(app->about_open) << "the window stays";
}

TEST(About, PrivacyPageAndNoticesFile) {
  // The Turkish page is the plain address; the other languages tried, German too, get the English
  // section.
  EXPECT_EQ(privacy_address("tr"), "https://marlune.app/gizlilik.html");
  EXPECT_EQ(privacy_address("en"), "https://marlune.app/gizlilik.html#en");
  EXPECT_EQ(privacy_address("de"), "https://marlune.app/gizlilik.html#en");

  kvd::test::TempDir dir("about");
  // With none of the places filled, the answer is still the path under docs, so a caller gets a
  // path and not an empty value.
  EXPECT_EQ(notices_file(dir.path()), dir.path() / "docs" / "UCUNCU_TARAF.md") << "asked for even when missing";
  EXPECT_TRUE(std::filesystem::is_regular_file(notices_file(KVD_PROGRAM_DIR))) << "the build's program has its notices";
  // Installed: the programs in <prefix>/bin, the notices in <prefix>/share/doc.
  const std::filesystem::path installed = dir.path() / "share/doc/MarluneDownloadManager/UCUNCU_TARAF.md";
  std::filesystem::create_directories(installed.parent_path());
  kvd::test::write_file(installed, "x");
  // The bin folder is never created here, so the prefix has to come from the path itself, not from
  // a lookup through "bin/..".
  EXPECT_EQ(notices_file(dir.path() / "bin"), installed);
  std::filesystem::create_directories(dir.path() / "docs");
  kvd::test::write_file(dir.path() / "docs" / "UCUNCU_TARAF.md", "x");
  kvd::test::write_file(dir.path() / "UCUNCU_TARAF.md", "x");
  EXPECT_EQ(notices_file(dir.path()), dir.path() / "UCUNCU_TARAF.md") << "the one beside the program wins";
}

}  // namespace
}  // namespace kvd::ui::test
