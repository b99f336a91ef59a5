// A whole update in a temporary program folder: the check on its own thread
// against nginx, the install from the window's button, the new program started
// with the old one's pid, and its start clearing what the update left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "gui/app/fakes.h"
#include "gui/update/release_fixture.h"
#include "gui/winsys/process.h"

namespace kvd::app::test {
namespace {

namespace fs = std::filesystem;
namespace st = update::state;

// Starts programs for real and lets the test wait for the check's repaints.
struct SpawningDesktop final : Desktop {
  std::mutex mutex;
  std::condition_variable changed;
  void repaint() override {
    std::lock_guard lock(mutex);
    changed.notify_all();
  }
  std::optional<std::string> run_command(const std::vector<std::string>& argv, const fs::path& folder) override {
    if (auto started = winsys::spawn_detached(argv, folder); !started) return started.error().message();
    return std::nullopt;
  }
  // Until the status leaves Checking and Downloading.
  update::UpdateStatus wait_settled(update::StatusSlot& slot) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return !update::StatusSlot::busy(slot.copy()); });
    return slot.copy();
  }
};

TEST(UpdateEndToEnd, SignedReleaseStagedInstalledRestartedAndCleanedUp) {
  update::test::ReleaseServer server;
  if (!server.key) GTEST_SKIP() << "the build was given a product key: nothing here can sign for it";
  kvd::test::TempDir dir("kvd-update-e2e");
  const fs::path program = dir / "bin";
  const fs::path data = dir / "data";
  kvd::test::write_file(program / "MarluneDownloadManager", "old window");
  kvd::test::write_file(program / "kvd", "old console");
  kvd::test::write_file(program / "kvd-kopru", "old bridge");
  kvd::test::write_file(program / "notes.txt", "the user's");
  for (std::string n : {"MarluneDownloadManager", "kvd", "kvd-kopru"}) fs::permissions(program / n, fs::perms(0755));
  server.publish(update::test::Release{
      "99.1.0", "notes", {{"MarluneDownloadManager", update::test::recording_program("v99.1")}, {"kvd", "new console"}}});

  AppHarness h;  // for its settings, clock and secrets
  store::Settings s = h.default_settings();
  s.update_url = server.manifest_url();
  fs::create_directories(data);
  store::save_settings(data, s);
  FakeClock clock;
  SpawningDesktop desktop;
  auto make_env = [&](std::vector<std::string> args) {
    AppEnv env;
    env.data_folder = data;
    env.args = std::move(args);
    env.clock = &clock;
    env.desktop = &desktop;
    env.control_channel = false;
    env.secrets = test_secrets();
    env.virus_scanner = std::vector<std::string>{};
    env.program_file = program / "MarluneDownloadManager";
    return env;
  };

  auto app = App::create(make_env({"MarluneDownloadManager"}));
  app->start_update_check(true);
  auto status = desktop.wait_settled(*app->update_status);
  ASSERT_TRUE(std::holds_alternative<st::Ready>(status)) << status.index();
  const auto& ready = std::get<st::Ready>(status);
  EXPECT_EQ(ready.staging, data / "guncelleme/99_1_0");
  // Through the engine, which checked each file whole against the manifest.
  EXPECT_GT(server.gets("/files/kvd"), 0u);

  app->install_update({ready.manifest, ready.staging});
  ASSERT_TRUE(app->exit_requested) << std::get<st::Failed>(app->update_status->copy()).text;
  EXPECT_EQ(update::test::wait_for_file(program / "argv.txt"), "--guncellendi\n" + std::to_string(::getpid()) + "\n");
  EXPECT_EQ(kvd::test::read_file(program / "kvd"), "new console");
  EXPECT_EQ(kvd::test::read_file(program / "kvd.eski"), "old console");
  EXPECT_EQ(kvd::test::read_file(program / "MarluneDownloadManager.eski"), "old window");
  EXPECT_EQ(kvd::test::read_file(program / "kvd-kopru"), "old bridge");
  app->on_exit();
  app.reset();

  // The new program's start, as the restart asked for it.
  auto next = App::create(make_env({"MarluneDownloadManager", "--guncellendi", std::to_string(::getpid())}));
  next->on_exit();  // which waits for the start's sweep
  EXPECT_FALSE(fs::exists(update::install_mark_path(data)));
  EXPECT_FALSE(fs::exists(program / "kvd.eski"));
  EXPECT_FALSE(fs::exists(program / "MarluneDownloadManager.eski"));
  EXPECT_FALSE(fs::exists(data / "guncelleme"));
  for (std::string n : {"MarluneDownloadManager", "kvd", "kvd-kopru", "notes.txt", "argv.txt"})
    EXPECT_TRUE(fs::exists(program / n)) << n;
  ASSERT_EQ(next->toasts.size(), 1u);
  EXPECT_EQ(next->toasts[0].text, "Updated");
}

}  // namespace
}  // namespace kvd::app::test
