// TS-to-MP4 remux of a 1 GiB transport stream against `ffmpeg -i in.ts -c copy
// out.mp4`, alternating in one run; medians, the ratio and peak RSS.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "measure.h"
#include "ts2mp4/ts_to_mp4.h"

namespace {

namespace fs = std::filesystem;
using kvd::bench::median;

// Both programs are reported in this one shape, with memory in KiB, the unit Linux uses for
// ru_maxrss. `ok` starts false, so a result counts only once success has been recorded.
struct Run {
  double seconds = 0;
  long max_rss_kb = 0;
  bool ok = false;
};

// Runs `child` in a forked process so that its peak RSS is its own.
template <class F>
Run measure(F child) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  // The child leaves through _exit, which skips destructors and the flush of stdio buffers copied
  // from the parent; a plain exit could print pending lines twice. Only the exit status comes
  // back, so `child` has to squeeze its outcome into a bool.
  if (pid == 0) _exit(child() ? 0 : 1);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, so an earlier round's peak cannot leak into it as it
  // could with RUSAGE_CHILDREN.
  wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.max_rss_kb = usage.ru_maxrss;
  // A child killed by a signal has no exit code and counts as failed.
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kvd-bench-media";
  int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  fs::create_directories(dir);
  fs::path seed = dir / "seed.ts";
  fs::path input = dir / "remux-1g.ts";
  if (!fs::exists(input)) {
    std::puts("making a 1 GiB transport stream (once)...");
    // The 40 s seed is looped 12 more times, so it plays 13 times, 520 s in all.
    if (!kvd::bench::run_program({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                      "testsrc2=s=1280x720:r=30:d=40", "-f", "lavfi", "-i", "sine=r=48000:d=40", "-c:v", "libx264",
                      "-preset", "ultrafast", "-qp", "4", "-c:a", "aac", "-f", "mpegts", seed.string()}).ok ||
        !kvd::bench::run_program({"ffmpeg", "-nostdin", "-y", "-v", "error", "-stream_loop", "12", "-i", seed.string(), "-c",
                      "copy", "-f", "mpegts", (dir / "partial.ts").string()}).ok) {
      std::fputs("ffmpeg could not make the input\n", stderr);
      return 2;
    }
    // The input gets its final name only when complete. An interrupted run leaves partial.ts
    // behind, which the exists check above does not take for the finished stream.
    fs::rename(dir / "partial.ts", input);
  }
  std::printf("input: %s, %.2f GiB\n", input.c_str(), static_cast<double>(fs::file_size(input)) / (1 << 30));

  fs::path ours = dir / "ours.mp4";
  fs::path theirs = dir / "ffmpeg.mp4";
  std::vector<double> t_ours, t_ffmpeg;
  long rss_ours = 0, rss_ffmpeg = 0;
  for (int i = 0; i < rounds; ++i) {
    Run a = measure([&] {
      // A remux that returns a value of false is a failure too, not only one that returns an
      // error.
      auto r = kvd::media::remux_ts_file(input, ours);
      return r.has_value() && *r;
    });
    const auto f = kvd::bench::run_program({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", input.string(), "-c",
                                             "copy", theirs.string()});
    // run_program reports MiB, hence the factor: 50 MiB becomes 51200 KiB.
    const Run b{f.wall, static_cast<long>(f.rss_mib * 1024), f.ok};
    if (!a.ok || !b.ok) {
      std::fputs("a run failed\n", stderr);
      return 2;
    }
    t_ours.push_back(a.seconds);
    t_ffmpeg.push_back(b.seconds);
    // Memory keeps the highest peak of the rounds, while time is judged by the median.
    rss_ours = std::max(rss_ours, a.max_rss_kb);
    rss_ffmpeg = std::max(rss_ffmpeg, b.max_rss_kb);
    std::printf("round %d: ours %.2f s, ffmpeg %.2f s, load %s\n", i + 1, a.seconds, b.seconds,
                kvd::bench::load_average().c_str());
  }
  // Below 1 means ours is faster: medians of 1.2 s and 1.5 s give 0.80x, which meets the target.
  double ratio = median(t_ours) / median(t_ffmpeg);
  std::printf("median: ours %.2f s (peak RSS %ld KiB), ffmpeg %.2f s (peak RSS %ld KiB), ratio %.2fx (target <= 1.00x): %s, load %s\n",
              median(t_ours), rss_ours, median(t_ffmpeg), rss_ffmpeg, ratio, ratio <= 1.0 ? "met" : "MISSED",
              kvd::bench::load_average().c_str());
  fs::remove(ours);
  fs::remove(theirs);
  // Exit code 1 means the target was missed; 2, returned above, means that nothing could be
  // compared.
  return ratio <= 1.0 ? 0 : 1;
}
