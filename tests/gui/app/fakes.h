#pragma once
// A clock the test moves, a desktop that records, and a thread starter that keeps
// the job bodies instead of running them, for tests of the application core.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/app/app.h"
#include "support/files.h"

namespace kvd::app::test {

class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
  std::uint64_t unix = 1'767'225'600;  // 2026-01-01 00:00:00 UTC
  LocalTime local_time{2026, 1, 1, 0, 0, 4};
  double frame = 0;

  std::chrono::steady_clock::time_point monotonic() override { return mono; }
  std::uint64_t unix_seconds() override { return unix; }
  LocalTime local() override { return local_time; }
  double frame_seconds() override { return frame; }
  void advance(double seconds) {
    mono += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    frame += seconds;
    unix += static_cast<std::uint64_t>(seconds);
  }
};

struct FakeDesktop final : Desktop {
  // Repaints asked for, from any thread: a test waits for the next one, where the
  // window would draw a frame, instead of polling.
  void repaint() override {
    std::lock_guard lock(repaint_mutex_);
    ++repaints_;
    repainted_.notify_all();
  }
  std::uint64_t repaints() {
    std::lock_guard lock(repaint_mutex_);
    return repaints_;
  }
  // True once more than `seen` repaints were asked for; false when `limit` passed first.
  bool repainted_after(std::uint64_t seen, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(repaint_mutex_);
    return repainted_.wait_for(lock, limit, [&] { return repaints_ > seen; });
  }
  // Calls `frame` until `done` holds, waiting for a repaint between two calls; false
  // when none came within `limit`.
  bool frames_until(const std::function<void()>& frame, const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    for (;;) {
      // Counted first: a repaint asked for while the frame runs is not missed.
      const std::uint64_t seen = repaints();
      frame();
      if (done()) return true;
      if (!repainted_after(seen, limit)) return false;
    }
  }

  std::vector<std::string> events;
  bool visible = true;
  std::optional<std::string> clipboard;
  // File choosers asked for; the test answers them, as the desktop's thread would.
  std::vector<std::pair<FileChoice, FileChosen>> choosers;
  int clipboard_reads = 0;  // explicit reads, which may wait for the clipboard's owner
  std::optional<std::string> clipboard_text() override {
    ++clipboard_reads;
    return clipboard;
  }
  bool has_chooser = true;  // false: a session with no file chooser at all
  void choose_file(const FileChoice& choice, FileChosen chosen, std::function<void()> no_chooser) override {
    if (!has_chooser) return no_chooser();
    choosers.emplace_back(choice, std::move(chosen));
  }
  void play_sound(Sound s) override { events.push_back(s == Sound::Finished ? "sound:done" : "sound:fail"); }
  void notify(const std::string& title, const std::string& text) override { events.push_back("notify:" + title + ":" + text); }
  bool window_visible() override { return visible; }
  void keep_awake(bool on) override { events.push_back(on ? "awake:on" : "awake:off"); }
  void open_file(const std::filesystem::path& p) override { events.push_back("open:" + p.filename().string()); }
  void show_in_folder(const std::filesystem::path& p) override { events.push_back("folder:" + p.filename().string()); }
  void set_clipboard_text(const std::string& text) override { events.push_back("clip:" + text); }
  void show_window() override { events.push_back("show"); }
  void focus_window() override { events.push_back("focus"); }

  // Programs "started": argv and folder; a set start_error makes every start fail.
  struct Command {
    std::vector<std::string> argv;
    std::filesystem::path folder;
  };
  std::vector<Command> commands;
  std::optional<std::string> start_error;
  std::optional<std::string> run_command(const std::vector<std::string>& argv,
                                         const std::filesystem::path& folder) override {
    commands.push_back({argv, folder});
    return start_error;
  }
  // Each arming (a Unix second) or cancel (none) of the wake timer.
  std::vector<std::optional<std::uint64_t>> wake_timer;
  void set_wake_timer(std::optional<std::uint64_t> due) override { wake_timer.push_back(due); }

  std::uint32_t clip_seq = 0;
  std::uint32_t clipboard_sequence() override { return clip_seq; }
  ClipboardChange clipboard_change() override { return {clip_seq, clipboard}; }
  // The tray and the window's showing and hiding, apart from the other events;
  // `tray` says whether a tray host shows the icon.
  bool tray = false;
  std::vector<std::string> tray_events;
  bool tray_shown() override { return tray; }
  void start_tray(const TrayTexts& t, std::shared_ptr<TrayShared>) override {
    tray_events.push_back("tray:" + t.show + "|" + t.stop_all + "|" + t.exit);
  }
  void remove_tray_icon() override { tray_events.push_back("tray:remove"); }
  void hide_to_tray() override { tray_events.push_back("hide"); }
  void clear_notice_after(double s) override { tray_events.push_back("clear:" + std::to_string(static_cast<int>(s))); }

 private:
  std::mutex repaint_mutex_;
  std::condition_variable repainted_;
  std::uint64_t repaints_ = 0;
};

// Job bodies are kept, not run: the test fills the job's slots itself.
struct HeldThreads {
  std::vector<std::function<void()>> bodies;
  bool refuse = false;
  jobs::ThreadStarter starter() {
    return [this](std::function<void()> body) {
      if (refuse) return false;
      bodies.push_back(std::move(body));
      return true;
    };
  }
};

inline store::SecretBox test_secrets() {
  store::SecretKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
  return store::SecretBox(key, 1000, "test-machine", store::SecretBox::Keeper::KeyFile);
}

// A data folder, an App over it, fake services.
class AppHarness {
 public:
  kvd::test::TempDir dir{"kvd-app"};
  FakeClock clock;
  FakeDesktop desktop;
  HeldThreads threads;
  bool real_threads = false;  // jobs run on threads of their own instead of being held
  std::unique_ptr<App> app;
  // No virus scanner unless a test gives one.
  std::optional<std::vector<std::string>> virus_scanner = std::vector<std::string>{};
  // The program an update replaces and restarts; none: the test binary's own path.
  std::optional<std::filesystem::path> program_file;
  // The password box; none: the App fetches the user's own (keyring or key file).
  std::optional<store::SecretBox> secrets = test_secrets();

  std::filesystem::path data() const { return dir / "data"; }
  std::filesystem::path downloads_folder() const { return dir / "dl"; }

  // Settings written before the App reads them.
  void write_settings(const store::Settings& s) {
    std::filesystem::create_directories(data());
    store::save_settings(data(), s);
  }
  store::Settings default_settings() const {
    store::Settings s = store::Settings::make_default();
    s.lang = "en";
    s.folder = downloads_folder();
    s.prevent_sleep = false;
    s.notify_done = false;
    s.vpn_auto_update = false;  // no server-list fetch unless a test asks for one
    s.auto_update = false;  // no check thread unless a test starts one
    return s;
  }
  App& start(std::vector<std::string> args = {"MarluneDownloadManager"}) {
    std::filesystem::create_directories(downloads_folder());
    if (!std::filesystem::exists(data() / "settings.json")) write_settings(default_settings());
    AppEnv env;
    env.data_folder = data();
    env.args = std::move(args);
    env.clock = &clock;
    env.desktop = &desktop;
    env.start_thread = real_threads ? jobs::ThreadStarter(jobs::start_detached_thread) : threads.starter();
    env.control_channel = false;
    env.secrets = secrets;
    env.virus_scanner = virus_scanner;
    env.program_file = program_file;
    app = App::create(std::move(env));
    return *app;
  }
  // Ends a kept job as the job thread would.
  void finish(std::uint64_t id, JobResult r) { app->running.at(id).shares.result->put(std::move(r)); }
};

}  // namespace kvd::app::test
