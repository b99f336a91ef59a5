// The update window in headless frames: when it shows, what its buttons do.
#include <unistd.h>

#include "gui/dialogs/dialog_fixture.h"
#include "gui/i18n/i18n.h"
#include "gui/update_ui/update_window.h"

namespace kvd::ui::test {
namespace {

namespace fs = std::filesystem;
namespace st = update::state;

// Dismissed hides the window in any state. Otherwise Ready shows even when nobody asked, Idle
// stays hidden even when asked, and the remaining states follow `wanted`.
TEST(UpdateWindow, WhenItShows) {
  const update::Manifest m{"99.0.0", "", "", {}};
  struct Case {
    std::string what;
    update::UpdateStatus status;
    bool wanted, dismissed, shown;
  } cases[] = {
      {"idle, asked", st::Idle{}, true, false, false},
      {"checking, asked", st::Checking{}, true, false, true},
      {"checking, automatic", st::Checking{}, false, false, false},
      {"latest, asked", st::Latest{}, true, false, true},
      {"latest, automatic", st::Latest{}, false, false, false},
      {"downloading, asked", st::Downloading{m, 0, 2}, true, false, true},
      {"downloading, automatic", st::Downloading{m, 0, 2}, false, false, false},
      {"failed, asked", st::Failed{"x"}, true, false, true},
      {"failed, automatic", st::Failed{"x"}, false, false, false},
      {"ready, automatic", st::Ready{m, "/s"}, false, false, true},
      {"ready, dismissed", st::Ready{m, "/s"}, true, true, false},
      {"checking, dismissed", st::Checking{}, true, true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(update_window_visible(c.status, c.wanted, c.dismissed), c.shown) << c.what;
}

// Runs the update window inside the dialog fixture, with old programs in one folder and a staged
// release in another, so that a click on its button performs a real install on disk.
struct UpdateWindowSteps : DialogFixture {
  fs::path program;
  fs::path staging;
  void SetUp() override {
    // The old programs and core.program_file are set before the base SetUp runs, so whatever it
    // builds from core already finds them.
    program = core.dir / "bin";
    staging = core.data() / "guncelleme/99_0_0";
    kvd::test::write_file(program / "MarluneDownloadManager", "old window");
    kvd::test::write_file(program / "kvd", "old console");
    core.program_file = program / "MarluneDownloadManager";
    DialogFixture::SetUp();
    after_dialogs = [this] { update_window_step(*app, palette); };
  }
  // Writes the staged files and returns a manifest whose digests match them. The addresses are
  // only filler, since the files are already on disk.
  update::Manifest staged_release() {
    update::Manifest m{"99.0.0", "", "Neler yeni", {}};
    for (auto [name, content] : {std::pair{"kvd", "new console"}, std::pair{"MarluneDownloadManager", "new window"}}) {
      kvd::test::write_file(staging / name, content);
      m.files.push_back({name, "https://h/" + std::string(name), kvd::test::sha256_hex(content)});
    }
    return m;
  }
  bool shown() {
    // A frame is drawn first because Active tells about the last frame. ImGui keeps a window's
    // record after it stops being drawn, so finding it by name is not enough.
    driver.frame(ui());
    ImGuiWindow* w = ImGui::FindWindowByName((tr("update.title") + "###guncelleme").c_str());
    return w && w->Active;
  }
};

TEST_F(UpdateWindowSteps, RestartNowInstallsRestartsAndAsksToExit) {
  app->update_status->set(st::Ready{staged_release(), staging});
  settle();
  ASSERT_TRUE(shown());
  // The accent button is the one that installs.
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_TRUE(app->exit_requested);
  EXPECT_EQ(kvd::test::read_file(program / "kvd"), "new console");
  // The replaced program stays beside the new one under the .eski name.
  EXPECT_EQ(kvd::test::read_file(program / "kvd.eski"), "old console");
  ASSERT_EQ(core.desktop.commands.size(), 1u);
  // The new program is told the pid of the old one, which here is the test process itself.
  EXPECT_EQ(core.desktop.commands[0].argv,
            (std::vector<std::string>{core.program_file->string(), "--guncellendi", std::to_string(::getpid())}));
}

TEST_F(UpdateWindowSteps, AFailedInstallShowsOnlyForACheckTheUserAskedFor) {
  for (bool wanted : {true, false}) {
    SCOPED_TRACE(wanted);
    app->update_window_wanted = wanted;
    update::Manifest m = staged_release();
    // Changed after its digest went into the manifest, so the check at install time must fail. The
    // next pass writes the file afresh through staged_release.
    kvd::test::write_file(staging / "MarluneDownloadManager", "changed after staging");
    app->update_status->set(st::Ready{m, staging});
    settle();
    // The button can be clicked in both passes, because Ready shows whether or not the user asked.
    ASSERT_TRUE(click_accent(palette.accent));
    EXPECT_FALSE(app->exit_requested);
    ASSERT_TRUE(std::holds_alternative<st::Failed>(app->update_status->copy()));
    EXPECT_EQ(std::get<st::Failed>(app->update_status->copy()).text, "MarluneDownloadManager: dogrulama tutmadi");
    // kvd comes first in the manifest and its staged file is good, yet the old one is still there:
    // one bad file leaves the whole program folder as it was.
    EXPECT_EQ(kvd::test::read_file(program / "kvd"), "old console");
    EXPECT_TRUE(core.desktop.commands.empty());
    settle();
    // The status is now Failed, which shows only when `wanted` is set.
    EXPECT_EQ(shown(), wanted);
  }
}

TEST_F(UpdateWindowSteps, LaterAndTheCloseButtonHideItUntilTheNextCheck) {
  app->update_status->set(st::Ready{staged_release(), staging});
  settle();
  ASSERT_TRUE(click_leftmost_secondary());  // Later
  EXPECT_TRUE(app->update_window_dismissed);
  EXPECT_FALSE(shown());
  EXPECT_TRUE(fs::exists(staging / "kvd"));  // the release stays staged

  // A new check lifts the earlier dismissal; otherwise the window would stay hidden here.
  app->start_update_check(true);
  settle();
  EXPECT_TRUE(shown());  // Checking, for the user who asked
  click(close_button_of((tr("update.title") + "###guncelleme").c_str()));
  EXPECT_TRUE(app->update_window_dismissed);
  // A later result of the same check does not bring back a window the user closed, though Latest
  // would show for an asked check.
  app->update_status->set(st::Latest{});
  EXPECT_FALSE(shown());
}

}  // namespace
}  // namespace kvd::ui::test
