// CPU time of building one frame of the download table with 10,000 rows, headless
// (no GL): the filter, the sort, the header and the visible rows; and of the
// whole main-window frame over the same list (the core's tick and inbox, every
// panel, the windows and toasts, the actions), beside the same frame over the
// empty list. Target: at most 2 ms per frame. Each line shows the load average.
// Usage: table_frame_bench [frames per case]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/app/fakes.h"
#include "gui/main_window/held_core.h"
#include "gui/harness/frames.h"
#include "gui/main_window/frame.h"
#include "gui/main_window/table.h"
#include "gui/toolkit/look.h"
#include "support/files.h"

namespace {

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

struct Case {
  const char* name;
  kvd::app::SortColumn column;
  const char* search;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace kvd;
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  test::TempDir dir("table-bench");
  app::test::FakeClock clock;
  app::test::FakeDesktop desktop;
  app::test::HeldThreads threads;
  auto core = ui::test::held_core(dir.path(), clock, desktop, threads);
  const char* names[] = {"Film", "rapor", "Şarkı", "setup", "arşiv", "belge"};
  const char* exts[] = {".mkv", ".pdf", ".mp3", ".exe", ".zip", ".txt"};
  for (std::uint64_t i = 1; i <= 10000; ++i) {
    store::Item item;
    item.id = i;
    item.dest = "/home/u/İndirilenler/" + std::string(names[i % 6]) + "-" + std::to_string(i * 7919 % 10007) + exts[i % 6];
    item.size = i % 5 ? std::optional<std::uint64_t>(i * 1000) : std::nullopt;
    item.done = i * 400;
    item.status = static_cast<store::ItemStatus>(i % 5);
    item.desc = "note " + std::to_string(i % 97);
    core->downloads.push_back(std::move(item));
  }
  for (std::uint64_t i = 1; i <= 8; ++i) core->running[i * 37].speed = static_cast<double>(i) * 1e5;

  test::FrameDriver driver(ImVec2(1280, 800), true);
  const Case cases[] = {{"last try, no search", app::SortColumn::LastTry, ""},
                        {"name", app::SortColumn::Name, ""},
                        {"name, search", app::SortColumn::Name, "ŞARK"},
                        {"time left", app::SortColumn::TimeLeft, ""}};
  bool over = false;
  auto report = [&](const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double median = ms[ms.size() / 2], worst = ms.back();
    over = over || median > 2.0;
    std::printf("%-22s median %.3f ms  p95 %.3f ms  max %.3f ms  (target <= 2 ms)  load %s\n", name, median,
                ms[ms.size() * 95 / 100], worst, load_average().c_str());
    return median;
  };
  auto measure = [&](const std::function<void()>& ui_fn) {
    driver.frames(3, ui_fn);
    std::vector<double> ms;
    for (int f = 0; f < frames; ++f) {
      double start = thread_cpu_ms();
      driver.frame(ui_fn);
      ms.push_back(thread_cpu_ms() - start);
    }
    return ms;
  };
  for (const auto& c : cases) {
    ui::TableState state;
    state.sort_column = c.column;
    core->search_text = c.search;
    ui::Actions actions;
    auto ui_fn = [&] {
      ui::download_table(*core, state, ui::TableFrame{current_look().palette, actions, 1.0f / 60, false, nullptr});
    };
    report(c.name, measure(ui_fn));
  }
  // The whole frame, with a toast showing and one download window open; then the
  // same over the empty list, the baseline.
  ui::MainView view;
  view.palette = current_look().palette;
  core->toasts.push_back({1, "Download complete", "file.mkv", 0, 0, true});
  core->open_windows.push_back(37);
  const double full = report("whole frame", measure([&] { ui::update(*core, view); }));
  core->downloads.clear();
  ui::MainView empty_view;
  empty_view.palette = current_look().palette;
  const double empty = report("whole frame, no rows", measure([&] { ui::update(*core, empty_view); }));
  std::printf("whole frame with 10,000 rows / with none: %.2fx\n", full / empty);
  return over ? 1 : 0;
}
