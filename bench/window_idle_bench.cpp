// How much of a core an idle window costs: a window showing still content on a
// private Xvfb display, measured with getrusage over a stretch of seconds.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gui/harness/xvfb.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/look.h"
#include "gui/window/window.h"

namespace {

// User plus system time over all threads of this process. Child processes are not part of
// RUSAGE_SELF.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  // The display has to be up before the window opens, and being declared first it is also
  // destroyed after the window.
  auto x = kvd::test::Xvfb::start();
  if (!x) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  std::string error;
  auto window = kvd::Window::open({.width = 900, .height = 600, .title = "idle"}, &error);
  if (!window) {
    std::fprintf(stderr, "no window: %s\n", error.c_str());
    return 1;
  }
  kvd::apply_theme(kvd::load_theme_list(), "marlune-lacivert");
  auto ui = [] {
    ImGui::Begin("idle", nullptr, ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("An idle window: nothing moves.");
    kvd::secondary_button(true, "Button");
    ImGui::End();
  };
  using Clock = std::chrono::steady_clock;
  // Start-up drawing happens in this half second, before the baselines below are read, so it does
  // not count against the idle window.
  window->run(ui, Clock::now() + std::chrono::milliseconds(500));  // settle
  const auto frames = window->frames_drawn();
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  window->run(ui, t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  // The divisor is the measured time rather than the requested one, as the run may end a little
  // late. For example, 0.05 s of CPU over 10 s is 0.5 %.
  const double share = 100.0 * (cpu_seconds() - cpu0) / wall;
  std::printf("idle window: %.3f %% of a core over %.1f s, %llu frames drawn (target: under 1 %%, no frames)\n",
              share, wall, static_cast<unsigned long long>(window->frames_drawn() - frames));
  // Both halves must hold: a single frame drawn after settling fails the run, however little CPU
  // it took.
  return share < 1.0 && window->frames_drawn() == frames ? 0 : 1;
}
