// The application core's loop without a window, for tests with the real clients:
//
//   kvd_app_host --data DIR [--ca FILE] [ARGS...]
//     Creates the App over DIR (the control channel opens as in the program) and
//     prints "ready <port>" once ipc.json is written (port 0 without a channel).
//     Each frame: the tick, the inbox, the waiting addresses. Stand-ins for two
//     windows: the information dialog confirms as soon as its probe answers, and a
//     link list is added and started at once. SIGTERM and SIGINT end it through
//     on_exit, then exit 0.
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "gui/app/app.h"
#include "http/connector.h"

namespace {

struct Wake {
  std::mutex m;
  std::condition_variable cv;
  bool pending = false;
  bool quit = false;
  void signal(bool stop) {
    std::lock_guard lock(m);
    pending = true;
    quit = quit || stop;
    cv.notify_all();
  }
};

class HostDesktop final : public kvd::app::Desktop {
 public:
  explicit HostDesktop(Wake& w) : wake_(w) {}
  void repaint() override { wake_.signal(false); }

 private:
  Wake& wake_;
};

void confirm_dialog(kvd::app::App& app) {
  if (!app.info_dialog || !app.info_dialog->probe->has_value()) return;
  auto probe = app.info_dialog->probe->take();
  std::optional<kvd::ProbeInfo> info;
  if (*probe) info = **probe;
  std::string name = app.info_dialog->suggested_name;
  if (name.empty() && info) name = info->name;
  name = kvd::jobs::safe_file_name(name);
  std::filesystem::path folder = app.info_dialog->info_folder.empty() ? app.destination_folder(app.info_dialog->url, name)
                                                                      : std::filesystem::path(app.info_dialog->info_folder);
  const kvd::app::DownloadInfoState state = std::move(*app.info_dialog);
  app.info_dialog.reset();
  app.add_download(state.url, folder, name, "", info, true, state.headers, "", {});
}

void add_link_list(kvd::app::App& app) {
  if (!app.bulk) return;
  std::vector<kvd::app::App::NewDownload> batch;
  for (const auto& row : app.bulk->rows) {
    const std::string& url = row.url;
    std::string_view path = std::string_view(url).substr(0, url.find_first_of("?#"));
    std::string name = kvd::jobs::safe_file_name(path.substr(path.rfind('/') + 1));
    batch.push_back({url, app.destination_folder(url, name), name});
  }
  app.bulk.reset();
  app.add_downloads(batch, true);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args{argv[0]};
  std::filesystem::path data;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (a == "--ca" && i + 1 < argc) {
      kvd::http::trust_extra_ca_file(argv[++i]);
    } else {
      args.push_back(a);
    }
  }
  // Signals reach one waiting thread, never the loop or a job in the middle of a step.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  Wake wake;
  std::thread([&wake, set] {
    int sig = 0;
    sigwait(&set, &sig);
    wake.signal(true);
  }).detach();

  kvd::app::SystemClock clock;
  HostDesktop desktop(wake);
  kvd::app::AppEnv env;
  env.data_folder = data;
  env.args = args;
  env.clock = &clock;
  env.desktop = &desktop;
  auto app = kvd::app::App::create(std::move(env));
  std::cout << "ready " << (app->control_server() ? app->control_server()->port() : 0) << std::endl;

  for (;;) {
    {
      std::unique_lock lock(wake.m);
      // The window's pace: every 16 ms while something runs, else once a second.
      bool busy = !app->running.empty() || !app->pending_removals.empty() || app->info_dialog;
      wake.cv.wait_for(lock, std::chrono::milliseconds(busy ? 16 : 1000), [&] { return wake.pending; });
      wake.pending = false;
      if (wake.quit) break;
    }
    app->tick();
    app->handle_inbox();
    app->handle_pending_adds();
    confirm_dialog(*app);
    add_link_list(*app);
  }
  app->on_exit();
  std::cout << "exited" << std::endl;
  app.reset();
  kvd::app::end_process(0);
}
