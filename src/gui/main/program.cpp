// The core, its main window, the loop; closing the window
// or SIGTERM ends it through the core's exit, which saves.
#include <imgui.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/main/program.h"
#include "gui/main/file_chooser.h"

#include "gui/app/app.h"
#include "gui/browser/shell_verbs.h"
#include "gui/dragdrop/drop_target.h"
#include "gui/fileicon/icon_cache.h"
#include "gui/main_window/frame.h"
#include "gui/main_window/rows.h"
#include "gui/theme/system_theme.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/textures.h"
#include "gui/tray/tray.h"
#include "gui/tray/window_park.h"
#include "gui/window/window.h"
#include "ipc/data_dir.h"

namespace {

// Wakes the window from any thread; the window exists before the core starts.
class WindowDesktop final : public kvd::app::Desktop {
 public:
  explicit WindowDesktop(kvd::Window& window)
      : window_(window), park_(window.handle()), tray_([&window] { window.wake(); }) {}
  void repaint() override { window_.wake(); }
  void set_clipboard_text(const std::string& text) override { ImGui::SetClipboardText(text.c_str()); }
  void notify(const std::string& title, const std::string& text) override { tray_.notify(title, text); }
  void clear_notice_after(double seconds) override { tray_.clear_after(seconds); }
  void start_tray(const kvd::app::TrayTexts& texts, std::shared_ptr<kvd::app::TrayShared> commands) override {
    tray_.start(texts, std::move(commands));
  }
  bool tray_shown() override { return tray_.shown(); }
  void remove_tray_icon() override { tray_.remove(); }
  void hide_to_tray() override { park_.hide(); }
  void show_window() override { park_.show(); }
  bool window_visible() override { return park_.visible(); }
  void choose_file(const kvd::app::FileChoice& choice, kvd::app::FileChosen chosen) override {
    kvd::choose_file_on_thread(choice, std::move(chosen), [this] { window_.wake(); });
  }

 private:
  kvd::Window& window_;
  kvd::tray::WindowPark park_;
  kvd::tray::Tray tray_;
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

}  // namespace

namespace kvd {

int run_window_program(int argc, char** argv) {
  // Signals go to one waiting thread, never to the loop or a job mid-step.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::string error;
  kvd::WindowOptions options;
  options.title = "Marlune Download Manager";
  auto window = kvd::Window::open(options, &error);
  if (!window) {
    std::fprintf(stderr, "MarluneDownloadManager: %s\n", error.c_str());
    return 1;
  }

  std::filesystem::path data = kvd::data_dir();
  if (auto made = kvd::prepare_data_dir(data); !made) {
    std::fprintf(stderr, "MarluneDownloadManager: %s: %s\n", data.string().c_str(), made.error().message().c_str());
    return 1;
  }
  kvd::app::SystemClock clock;
  WindowDesktop desktop(*window);
  kvd::app::AppEnv env;
  env.data_folder = data;
  env.args.assign(argv, argv + argc);
  env.clock = &clock;
  env.desktop = &desktop;
  auto app = kvd::app::App::create(std::move(env));
  auto drops = std::make_shared<kvd::app::DropQueue>([w = window.get()] { w->wake(); });
  auto drop_target = kvd::dragdrop::DropTarget::install(window->handle(), drops);
  if (drop_target) app->drop_queue = drops;
  // The desktop entries are the only record of the verbs and autostart; verbs that
  // exist are written again with this program's path and language.
  app->settings.autostart = kvd::browser::autostart_registered().has_value();
  app->settings.shell_menu = kvd::browser::query_shell_verb();
  if (app->settings.shell_menu) std::thread([] { kvd::browser::register_shell_verb(true); }).detach();

  auto quit = std::make_shared<std::atomic<bool>>(false);
  kvd::Window* w = window.get();
  std::thread([set, quit, w] {
    int sig = 0;
    sigwait(&set, &sig);
    quit->store(true);
    w->wake();
  }).detach();

  std::vector<kvd::ThemeFile> themes = kvd::load_theme_list();
  kvd::DesktopScheme scheme;
  kvd::ui::MainView view;
  view.palette = kvd::apply_theme(
      themes, kvd::effective_theme_id(app->settings.theme, app->settings.follow_system, themes, scheme.dark()));
  view.themes = std::move(themes);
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
    kvd::ui::update(*app, view);
    if (app->exit_requested) window->close();
  });
  app->on_exit();
  kvd::app::end_process(0);
}

}  // namespace kvd
