// The program's start: the one-job switches, the hand-off to a running program,
// then the window, the core and the loop; closing the window or SIGTERM ends it
// through the core's exit, which saves.
#include <imgui.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/main/program.h"

#include "base/program.h"
#include "gui/main/file_chooser.h"

#include "base/error.h"
#include "gui/app/app.h"
#include "gui/crash/hook.h"
#include "gui/browser/shell_verbs.h"
#include "gui/dragdrop/drop_target.h"
#include "gui/browser/installer.h"
#include "gui/fileicon/icon_cache.h"
#include "gui/logo/logo.h"
#include "gui/main/command_line.h"
#include "gui/main/instance.h"
#include "gui/main_window/frame.h"
#include "gui/main_window/rows.h"
#include "gui/pencere_olcu/pencere_olcu.h"
#include "gui/png/png.h"
#include "gui/theme/system_theme.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/textures.h"
#include "gui/toolkit/repaint.h"
#include "gui/tray/tray.h"
#include "gui/tray/window_park.h"
#include "gui/window/window.h"
#include "gui/winsys/clipboard.h"
#include "gui/winsys/clipboard_watch.h"
#include "gui/winsys/os_version.h"
#include "gui/winsys/process.h"
#include "gui/winsys/shell.h"
#include "gui/winsys/sound.h"
#include "gui/winsys/system_proxy.h"
#include "ipc/data_dir.h"

namespace {

constexpr const char* kTitle = "Marlune Download Manager";

std::optional<std::string> cut(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return kvd::winsys::clipboard_cut(*text);
}

// The desktop as the core sees it. Wakes the window from any thread; the window
// exists before the core starts.
class WindowDesktop final : public kvd::app::Desktop {
 public:
  explicit WindowDesktop(kvd::Window& window)
      : window_(window), park_(window.handle()), tray_([&window] { window.wake(); }),
        proxy_([&window] { window.wake(); }), clipboard_(kvd::winsys::ClipboardWatch::start([&window] {
          window.wake();
        })) {
    window.set_clipboard_reader([this] { return clipboard_text(); });
  }
  ~WindowDesktop() override { window_.set_clipboard_reader({}); }
  void repaint() override { window_.wake(); }
  // The window's own copy is taken from it: the watch's connection would have to
  // wait for this thread to answer.
  std::optional<std::string> clipboard_text() override {
    if (auto own = window_.own_clipboard_text()) return cut(std::move(own));
    return cut(clipboard_ ? clipboard_->read() : kvd::winsys::read_clipboard_text());
  }
  std::uint32_t clipboard_sequence() override { return clipboard_ ? clipboard_->sequence() : 0; }
  kvd::app::ClipboardChange clipboard_change() override {
    if (!clipboard_) return {};
    kvd::winsys::ClipboardWatch::Change change = clipboard_->last_change();
    return {change.sequence, cut(std::move(change.text))};
  }
  void set_clipboard_text(const std::string& text) override { window_.set_clipboard_text(text); }
  // The sound theme's names: nothing plays where the theme has no such sound.
  void play_sound(kvd::app::Sound sound) override {
    sounds_.play(sound == kvd::app::Sound::Finished ? "dialog-information" : "dialog-error");
  }
  void notify(const std::string& title, const std::string& text) override { tray_.notify(title, text); }
  void clear_notice_after(double seconds) override { tray_.clear_after(seconds); }
  void start_tray(const kvd::app::TrayTexts& texts, std::shared_ptr<kvd::app::TrayShared> commands) override {
    tray_.start(texts, std::move(commands));
  }
  bool tray_shown() override { return tray_.shown(); }
  void remove_tray_icon() override { tray_.remove(); }
  void hide_to_tray() override { park_.hide(); }
  // Also when something else took the window off the screen.
  void show_window() override {
    park_.show();
    window_.show_and_raise();
  }
  bool window_visible() override { return park_.visible(); }
  void focus_window() override {
    if (!park_.hidden()) window_.show_and_raise();
  }
  void choose_file(const kvd::app::FileChoice& choice, kvd::app::FileChosen chosen,
                   std::function<void()> no_chooser) override {
    kvd::choose_file_on_thread(choice, std::move(chosen), std::move(no_chooser), [this] { window_.wake(); });
  }
  void show_in_folder(const std::filesystem::path& path) override { kvd::winsys::show_in_folder(path); }
  void open_file(const std::filesystem::path& path) override { kvd::winsys::open_path(path); }
  std::optional<std::string> run_command(const std::vector<std::string>& argv,
                                         const std::filesystem::path& folder) override {
    if (auto started = kvd::winsys::spawn_detached(argv, folder); !started)
      return kvd::os_error_text(started.error().value());
    return std::nullopt;
  }
  std::optional<std::string> system_proxy_server() override { return proxy_.server(); }
  std::optional<std::string> system_pac_url() override { return proxy_.pac_url(); }

 private:
  kvd::Window& window_;
  kvd::tray::WindowPark park_;
  kvd::tray::Tray tray_;
  kvd::winsys::SystemProxy proxy_;
  std::unique_ptr<kvd::winsys::ClipboardWatch> clipboard_;
  kvd::winsys::EventSounds sounds_;
};

// The desktop's file-type icons, looked up off the drawing thread.
class DesktopIcons final : public kvd::ui::FileIcons {
 public:
  explicit DesktopIcons(kvd::Window& window)
      : cache_([&window](const kvd::RgbaImage& image) { return window.upload_texture(image); },
               [&window] { window.wake(); }) {}
  std::optional<ImTextureID> texture(std::string_view extension) override { return cache_.texture(extension); }

 private:
  kvd::FileIconCache cache_;
};

kvd::WindowOptions main_window_options(const std::optional<kvd::Olcu>& saved) {
  kvd::WindowOptions o;
  o.title = kTitle;
  o.app_name = kTitle;
  o.width = 1280;
  o.height = 780;
  if (saved) {
    o.width = static_cast<int>(saved->w);
    o.height = static_cast<int>(saved->h);
    o.position = std::pair(static_cast<int>(saved->x), static_cast<int>(saved->y));
    o.maximized = saved->tam;
  } else {
    o.centered = true;
  }
  o.min_width = 900;
  o.min_height = 520;
  o.icon = kvd::render_app_icon(256);
  return o;
}

kvd::GeometryFrame geometry_frame(const kvd::Window& window, kvd::app::Desktop& desktop, double now) {
  kvd::WindowPlacement p = window.placement();
  kvd::GeometryFrame f;
  f.observed = desktop.window_visible();  // not while parked in the tray
  f.minimized = p.minimized;
  f.maximized = p.maximized;
  f.outer = kvd::GeometryFrame::Rect{static_cast<float>(p.outer_x), static_cast<float>(p.outer_y), 0, 0};
  f.inner = kvd::GeometryFrame::Rect{0, 0, static_cast<float>(p.inner_w), static_cast<float>(p.inner_h)};
  f.time = now;
  return f;
}

// The themes and the one in effect, applied again when the choice or, while it
// follows the desktop, the desktop's preference changes.
class ThemeStep {
 public:
  explicit ThemeStep(kvd::Window& window) : scheme_([&window] { window.wake(); }) {}
  void apply(const kvd::store::Settings& s, kvd::Palette& palette, bool& system_dark) {
    system_dark = scheme_.dark();
    std::string id = kvd::effective_theme_id(s.theme, s.follow_system, themes_, scheme_.dark());
    if (id == applied_) return;
    palette = kvd::apply_theme(themes_, id);
    applied_ = std::move(id);
  }
  const std::vector<kvd::ThemeFile>& themes() const { return themes_; }

 private:
  std::vector<kvd::ThemeFile> themes_ = kvd::load_theme_list();
  kvd::DesktopScheme scheme_;
  std::optional<std::string> applied_;
};

// The switches that do one job and end the program; false when none applies.
bool run_switch_job(const kvd::startup::StartJob& job) {
  switch (job.kind) {
    case kvd::startup::StartJob::Kind::WriteIcons:
      kvd::write_logo_pngs(job.icon_folder.empty() ? std::filesystem::path(".") : job.icon_folder);
      return true;
    case kvd::startup::StartJob::Kind::InstallBrowser:
      (void)kvd::browser::install_browser_integration();  // reports nothing: the exit code stays 0
      return true;
    case kvd::startup::StartJob::Kind::None:
      return false;
  }
  return false;
}

// For the tests of crash reports: a panic whose text holds a quoted path and an
// address, or a fatal signal.
void test_faults() {
  if (std::getenv("KVD_TEST_PANIC"))
    kvd::crash::panic("test hatası: \"/home/kullanici/Belgeler/deneme dosyası.zip\" https://ornek.com.tr/indir/dosya.zip");
  if (std::getenv("KVD_TEST_CRASH")) {
    // A write to a page without access: a real fault, which no sanitizer turns into an exit.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
  }
}

}  // namespace

namespace kvd {

int run_window_program(int argc, char** argv) {
  // Signals go to one waiting thread, never to the loop or a job mid-step.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  // Read once, now: after an update renames this file, /proc/self/exe names the backup.
  (void)kvd::program_path();
  const std::vector<std::string> args(argv, argv + argc);
  (void)winsys::windows_version_text();  // worked out while nothing can have gone wrong yet
  std::filesystem::path data = kvd::data_dir();
  // The crash pieces write into the data folder: it is made private before they do.
  const auto made = kvd::prepare_data_dir(data);
  if (made) {
    crash::install_panic_hook(data);
    crash::install_crash_signal_hook(data);
  }
  test_faults();
  const startup::StartJob job = startup::read_start_job(args);
  if (run_switch_job(job)) return 0;
  if (job.wait_for) winsys::wait_for_process_exit(*job.wait_for);

  if (!made) {
    std::fprintf(stderr, "MarluneDownloadManager: %s: %s\n", data.string().c_str(), made.error().message().c_str());
    return 1;
  }
  startup::InstanceOutcome instance =
      startup::settle_instance(args, data, [] { return cut(kvd::winsys::read_clipboard_text()); });
  if (instance.forwarded) return 0;
  if (!instance.lock) {
    std::fprintf(stderr, "MarluneDownloadManager: another program uses %s and does not answer\n",
                 data.string().c_str());
    return 1;
  }

  // A long list takes as long to read as the window takes to open: both at once.
  auto list = std::async(std::launch::async, [data] {
    auto rows = kvd::store::load_downloads(data);
    kvd::store::read_resume_progress(rows);
    return rows;
  });
  WindowGeometry geometry(data / "pencere.json");
  std::string error;
  auto window = kvd::Window::open(main_window_options(geometry.saved()), &error);
  if (!window) {
    std::fprintf(stderr, "MarluneDownloadManager: %s\n", error.c_str());
    return 1;
  }

  kvd::app::SystemClock clock;
  WindowDesktop desktop(*window);
  kvd::app::AppEnv env;
  env.data_folder = data;
  env.args = args;
  env.clock = &clock;
  env.desktop = &desktop;
  env.read_downloads = [&list] { return list.get(); };
  auto app = kvd::app::App::create(std::move(env));
  auto drops = std::make_shared<kvd::app::DropQueue>([w = window.get()] { w->wake(); });
  auto drop_target = kvd::dragdrop::DropTarget::install(window->handle(), drops);
  if (drop_target) app->drop_queue = drops;
  // The desktop entries are the only record of the verbs and autostart; verbs that
  // exist are written again with this program's path and language.
  app->settings.autostart = kvd::browser::autostart_registered().has_value();
  app->settings.shell_menu = kvd::browser::query_shell_verb();
  if (app->settings.shell_menu) std::thread([] { kvd::browser::register_shell_verb(true); }).detach();
  // The file-manager switches of this start, handled by the first frames as if
  // another start had sent them.
  for (auto& r : startup::args_to_requests(args, [&] { return desktop.clipboard_text(); }))
    app->inbox->inbox->push(InboxItem{std::move(r), std::nullopt});
  kvd::apply_fonts(app->settings.lang);

  auto quit = std::make_shared<std::atomic<bool>>(false);
  kvd::Window* w = window.get();
  std::thread([set, quit, w] {
    int sig = 0;
    sigwait(&set, &sig);
    quit->store(true);
    w->wake();
  }).detach();

  ThemeStep theme(*window);
  kvd::ui::MainView view;
  theme.apply(app->settings, view.palette, view.system_dark);
  view.themes = kvd::clone_theme_list(theme.themes());
  DesktopIcons icons(*window);
  view.icons = &icons;
  kvd::set_texture_uploader([w](const kvd::RgbaImage& image) { return w->upload_texture(image); });

  window->hold_close(true);
  window->run([&] {
    if (quit->load()) {
      window->close();
      return;
    }
    if (window->take_close_request()) view.close_requested = true;
    // The wall clock: ImGui's own stops while the window idles.
    const double now = clock.frame_seconds();
    if (auto again = geometry.track(geometry_frame(*window, desktop, now))) kvd::repaint().request_after(*again - now);
    theme.apply(app->settings, view.palette, view.system_dark);
    kvd::ui::update(*app, view);
    if (app->exit_requested) window->close();
  });
  geometry.save();
  // A list that could not be saved comes back as it was at the next start: said
  // here, and in the exit status, since no window is left to say it.
  const std::vector<std::string> unsaved = app->on_exit();
  for (const std::string& why : unsaved) std::fprintf(stderr, "MarluneDownloadManager: could not save %s\n", why.c_str());
  kvd::app::end_process(unsaved.empty() ? 0 : 1);
}

}  // namespace kvd
