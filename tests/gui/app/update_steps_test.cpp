// The update check as the core starts it, and what an update leaves for the next start.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/version.h"
#include "gui/app/fakes.h"

namespace kvd::app::test {
namespace {

namespace fs = std::filesystem;
namespace st = update::state;

TEST(UpdateSteps, AManualCheckRecordsItsStartAndASecondStartWaitsForIt) {
  AppHarness h;
  App& app = h.start();
  app.update_window_dismissed = true;
  app.start_update_check(true);
  ASSERT_EQ(h.threads.bodies.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<st::Checking>(app.update_status->copy()));
  EXPECT_TRUE(app.update_window_wanted);
  EXPECT_FALSE(app.update_window_dismissed);
  EXPECT_EQ(app.settings.last_update_check, h.clock.unix);
  app.flush_saves();
  EXPECT_EQ(store::load_settings(h.data()).last_update_check, h.clock.unix);

  // Busy: nothing new starts, whoever asks.
  app.start_update_check(false);
  app.start_update_check(true);
  EXPECT_EQ(h.threads.bodies.size(), 1u);
  // Done: the next check starts afresh.
  app.update_status->set(st::Latest{});
  app.start_update_check(false);
  EXPECT_EQ(h.threads.bodies.size(), 2u);
  EXPECT_FALSE(app.update_window_wanted);
}

TEST(UpdateSteps, AManualRequestDuringAnAutomaticCheckShowsTheWindow) {
  AppHarness h;
  App& app = h.start();
  app.start_update_check(false);
  EXPECT_FALSE(app.update_window_wanted);
  app.update_status->set(st::Downloading{{"9.0.0", "", "", {}}, 0, 1});
  app.start_update_check(true);
  EXPECT_TRUE(app.update_window_wanted);
  EXPECT_EQ(h.threads.bodies.size(), 1u);
}

TEST(UpdateSteps, TheDailyCheckAtStartUp) {
  struct Case {
    bool auto_update;
    std::uint64_t last_check_ago;
    bool starts;
  } cases[] = {{true, 86400, true}, {true, 86399, false}, {false, 900000, false}};
  for (const auto& c : cases) {
    AppHarness h;
    store::Settings s = h.default_settings();
    s.auto_update = c.auto_update;
    s.last_update_check = h.clock.unix - c.last_check_ago;
    h.write_settings(s);
    App& app = h.start();
    EXPECT_EQ(h.threads.bodies.size(), c.starts ? 1u : 0u) << c.last_check_ago;
    EXPECT_EQ(std::holds_alternative<st::Checking>(app.update_status->copy()), c.starts);
  }
  // A last check later than now counts as just now.
  AppHarness h;
  store::Settings s = h.default_settings();
  s.auto_update = true;
  s.last_update_check = h.clock.unix + 5000;
  h.write_settings(s);
  h.start();
  EXPECT_TRUE(h.threads.bodies.empty());
}

// The program folder after an update: the backups of the three programs and a
// staged release; other files of the user beside them.
struct AfterUpdate {
  AppHarness h;
  fs::path program = h.dir / "bin";
  AfterUpdate() {
    for (std::string n : {"MarluneDownloadManager", "kvd", "kvd-kopru", "notes.txt", "x.exe.eski", "kvd.eski.bak"})
      kvd::test::write_file(program / n, n);
    for (std::string n : {"MarluneDownloadManager.eski", "kvd.eski", "kvd-kopru.eski"}) kvd::test::write_file(program / n, "old");
    kvd::test::write_file(h.data() / "guncelleme/99_0_0/kvd", "staged");
    h.program_file = program / "MarluneDownloadManager";
  }
  void expect_user_files_kept() const {
    for (std::string n : {"MarluneDownloadManager", "kvd", "kvd-kopru", "notes.txt", "x.exe.eski", "kvd.eski.bak"})
      EXPECT_TRUE(fs::exists(program / n)) << n;
  }
  void expect_backups(bool kept) const {
    for (std::string n : {"MarluneDownloadManager.eski", "kvd.eski", "kvd-kopru.eski"})
      EXPECT_EQ(fs::exists(program / n), kept) << n;
  }
};

TEST(UpdateSteps, StartedByTheUpdateTheLeftoversGoAndANoticeSaysSo) {
  AfterUpdate u;
  App& app = u.h.start({"MarluneDownloadManager", "--guncellendi", "4242"});
  app.on_exit();  // which waits for the start's sweep
  u.expect_user_files_kept();
  u.expect_backups(false);
  EXPECT_FALSE(fs::exists(u.h.data() / "guncelleme"));
  ASSERT_EQ(app.toasts.size(), 1u);
  EXPECT_EQ(app.toasts[0].text, "Updated");
  EXPECT_EQ(app.toasts[0].detail, std::string("v") + VERSION);
  EXPECT_EQ(app.toasts[0].lifetime, 9);
  EXPECT_TRUE(app.toasts[0].ok);
}

// Only the new program's start proves the backups are not needed any more.
TEST(UpdateSteps, AStartByHandKeepsTheBackupsAndAStagedRelease) {
  AfterUpdate u;
  App& app = u.h.start();
  app.on_exit();
  u.expect_user_files_kept();
  u.expect_backups(true);
  EXPECT_TRUE(fs::exists(u.h.data() / "guncelleme/99_0_0/kvd"));
  EXPECT_TRUE(app.toasts.empty());
}

TEST(UpdateSteps, InstallRestartsTheProgramThenAsksToExitElseItUndoes) {
  AfterUpdate u;
  fs::remove(u.program / "MarluneDownloadManager.eski");
  App& app = u.h.start();
  update::UpdateInstall in{{"99.0.0", "", "", {{"kvd", "https://h/kvd", kvd::test::sha256_hex("staged")}}},
                           u.h.data() / "guncelleme/99_0_0"};
  u.h.desktop.start_error = "No such file or directory (os error 2)";
  app.install_update(in);
  EXPECT_FALSE(app.exit_requested);
  ASSERT_TRUE(std::holds_alternative<st::Failed>(app.update_status->copy()));
  EXPECT_EQ(std::get<st::Failed>(app.update_status->copy()).text,
            "yeniden baslatilamadi: No such file or directory (os error 2)");
  EXPECT_EQ(kvd::test::read_file(u.program / "kvd"), "kvd");

  u.h.desktop.start_error.reset();
  app.install_update(in);
  EXPECT_TRUE(app.exit_requested);
  EXPECT_EQ(kvd::test::read_file(u.program / "kvd"), "staged");
  EXPECT_EQ(kvd::test::read_file(u.program / "kvd.eski"), "kvd");
  ASSERT_EQ(u.h.desktop.commands.size(), 2u);
  EXPECT_EQ(u.h.desktop.commands[1].argv, (std::vector<std::string>{(u.program / "MarluneDownloadManager").string(),
                                                                    "--guncellendi", std::to_string(::getpid())}));
}

// An install stopped after it renamed the window program into place: the new
// program's start finishes it, then clears what it left.
TEST(UpdateSteps, TheNewProgramsStartFinishesAnInstallCutShort) {
  AfterUpdate u;
  struct Cut {};
  update::UpdateInstall in{{"99.0.0", "", "", {}}, u.h.data() / "guncelleme/99_0_0"};
  for (std::string n : {"MarluneDownloadManager", "kvd"}) {
    kvd::test::write_file(in.staging / n, "new " + n);
    in.manifest.files.push_back({n, "https://h/" + n, kvd::test::sha256_hex("new " + n)});
  }
  int steps = 0;
  // Two files written beside, the mark, the window program's backup and its rename.
  EXPECT_THROW((void)update::install_update(
                   in, {u.program, u.program / "MarluneDownloadManager", 4242, u.h.data()},
                   [](const std::vector<std::string>&) { return std::optional<std::string>(); },
                   [&] {
                     if (++steps == 5) throw Cut{};
                   }),
               Cut);
  EXPECT_EQ(kvd::test::read_file(u.program / "MarluneDownloadManager"), "new MarluneDownloadManager");
  EXPECT_EQ(kvd::test::read_file(u.program / "kvd"), "kvd");

  App& app = u.h.start({"MarluneDownloadManager", "--guncellendi", "4242"});
  app.on_exit();
  EXPECT_EQ(kvd::test::read_file(u.program / "kvd"), "new kvd");
  u.expect_backups(false);
  EXPECT_FALSE(fs::exists(update::install_mark_path(u.h.data())));
  EXPECT_FALSE(fs::exists(u.h.data() / "guncelleme"));
}

}  // namespace
}  // namespace kvd::app::test
