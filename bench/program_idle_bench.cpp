// The real program at rest on a private Xvfb display: its share of a core over a
// stretch of seconds (from /proc/<pid>/stat) and its resident memory above that
// of a bare GLFW + OpenGL window on the same display (a child of this process opens one).
// Targets: at most 0.2 % of a core, at most 64 MiB above the bare window.
// Usage: program_idle_bench <MarluneDownloadManager> [seconds]
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <GLFW/glfw3.h>

#include "gui/harness/xvfb.h"
#include "gui/store/downloads.h"
#include "gui/store/settings.h"
#include "support/files.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The one-minute load average, which the figures are printed with.
double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void write_list(const fs::path& data, const fs::path& folder, std::size_t n) {
  std::vector<kvd::store::Item> items;
  for (std::size_t i = 0; i < n; ++i) {
    kvd::store::Item it;
    it.id = i + 1;
    it.url = "https://mirror" + std::to_string(i % 50) + ".example.org/pub/file-" + std::to_string(i) + ".iso";
    it.dest = folder / ("file-" + std::to_string(i) + ".iso");
    it.size = 1000000 + i;
    it.done = i % 3 ? *it.size : i;
    it.status = i % 3 ? kvd::store::ItemStatus::Done : kvd::store::ItemStatus::Stopped;
    it.last_try = "26.12.2026 19:00";
    items.push_back(std::move(it));
  }
  kvd::store::save_downloads(data, items);
}

struct Run {
  double cpu_share = 0, rss = 0;
};

Run measure(const char* program, std::size_t rows, double seconds) {
  kvd::test::TempDir dir("idle-bench");
  const fs::path data = dir.path() / "data", folder = dir.path() / "dl";
  fs::create_directories(folder);
  auto s = kvd::store::Settings::make_default();
  s.lang = "en";
  s.folder = folder;
  s.prevent_sleep = false;
  kvd::store::save_settings(data, s);
  if (rows) write_list(data, folder, rows);
  ::setenv("KVD_DATA_DIR", data.c_str(), 1);
  pid_t pid = kvd::test::spawn_program({program}, dir.path() / "program.log");
  ::unsetenv("KVD_DATA_DIR");
  Run run;
  if (pid <= 0 || !kvd::test::eventually([&] { return fs::exists(data / "ipc.json"); }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the program did not start\n");
    return run;
  }
  // Let the first frames, the icon lookups and the first save settle.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpu0 = kvd::test::process_cpu_seconds(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  run.cpu_share = 100.0 * (kvd::test::process_cpu_seconds(pid) - cpu0) / wall;
  run.rss = rss_mib(pid);
  kvd::test::stop_program(pid);
  return run;
}

// RSS of a child that opens a bare GLFW window with a GL 3.2 core context and draws 30 frames.
double bare_window_rss() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(fds[0]);
    double rss = -1;
    if (glfwInit()) {
      glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
      glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
      glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
      glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
      if (GLFWwindow* w = glfwCreateWindow(1280, 780, "empty", nullptr, nullptr)) {
        glfwMakeContextCurrent(w);
        for (int i = 0; i < 30; ++i) {
          glClear(GL_COLOR_BUFFER_BIT);
          glfwSwapBuffers(w);
          glfwPollEvents();
        }
        rss = rss_mib(getpid());
      }
    }
    (void)!write(fds[1], &rss, sizeof rss);
    _exit(0);
  }
  close(fds[1]);
  double rss = -1;
  if (read(fds[0], &rss, sizeof rss) != sizeof rss) rss = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return rss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: program_idle_bench <program> [seconds]\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  auto x = kvd::test::Xvfb::start(1280, 800);
  if (!x) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // The program's memory is measured against a bare GLFW window with an OpenGL 3.2 core
  // context, drawn a few times in a process of its own: what any GL program pays here.
  const double empty = bare_window_rss();
  if (empty <= 0) {
    std::fprintf(stderr, "no bare GL window\n");
    return 1;
  }

  bool over = false;
  for (std::size_t rows : {std::size_t{0}, std::size_t{10000}}) {
    Run r = measure(argv[1], rows, seconds);
    const double above = r.rss - empty;
    over = over || r.cpu_share > 0.2 || above > 64.0;
    std::printf("program at rest, %5zu rows, load %.1f: %.3f %% of a core over %.0f s (target <= 0.2 %%); resident "
                "%.1f MiB = %.2f x a bare GLFW + GL window's %.1f MiB, %.1f MiB above it (target <= 64 MiB)\n",
                rows, load_average(), r.cpu_share, seconds, r.rss, r.rss / empty, empty, above);
  }
  return over ? 1 : 0;
}
