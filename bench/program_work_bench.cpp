// The real program on a private Xvfb display, at work and with a long list:
// (a) its start until the window shows and its loop answers, with 10,000 rows against the
//     empty list (target: at most 1.2x);
// (b) its share of a core at rest over a stretch of seconds with 10,000 rows, the
//     empty list beside it (target: at most 0.2 %);
// (c) its own CPU while it downloads a 2 GiB file from nginx: the program's CPU over
//     the download less that of `kvd` fetching the same file with the same 8
//     connections, as a share of kvd's (target: at most 0.35).
// Rounds alternate; medians are printed with the load average each was measured at.
// Usage: program_work_bench <MarluneDownloadManager> <kvd> [rounds] [idle seconds] [size]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "gui/harness/xvfb.h"
#include "gui/store/downloads.h"
#include "gui/store/settings.h"
#include "ipc/client.h"
#include "measure.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kvd::test::RealProgram;
using kvd::bench::load_average;
using kvd::bench::median;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Figure {
  std::vector<double> values;
  std::vector<std::string> loads;
  void add(double v) {
    values.push_back(v);
    loads.push_back(load_average());
  }
  std::string load_text() const {
    std::string t;
    for (const auto& l : loads) t += (t.empty() ? "" : " ") + l;
    return t;
  }
};

// A data folder with the test settings and `rows` finished and stopped downloads.
struct Data {
  kvd::test::TempDir dir{"work-bench"};
  fs::path data = dir.path() / "data", downloads = dir.path() / "dl";
  explicit Data(std::size_t rows) {
    fs::create_directories(downloads);
    auto s = kvd::test::program_settings(downloads);
    s.auto_connections = false;  // the same 8 connections as kvd's
    kvd::store::save_settings(data, s);
    std::vector<kvd::store::Item> items(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      auto& it = items[i];
      it.id = i + 1;
      it.url = "https://mirror" + std::to_string(i % 40) + ".example.org/pub/set-" + std::to_string(i) + ".tar.xz";
      it.dest = downloads / ("set-" + std::to_string(i) + (i % 4 ? ".tar.xz" : ".mkv"));
      it.size = 4096 + i;
      it.done = i % 2 ? *it.size : 0;
      it.status = i % 2 ? kvd::store::ItemStatus::Done : kvd::store::ItemStatus::Stopped;
      it.desc = "row " + std::to_string(i % 13);
    }
    if (rows) kvd::store::save_downloads(data, items);
  }
};

struct Started {
  RealProgram program;
  double seconds = 0;
  bool ok = false;
};

// Until the window shows and its loop answers a request: a pause of no download,
// whose answer is short, where the list's answer would be 10,000 rows long.
void start(Started& s, const char* program, const Data& d) {
  s.program.program = program;
  s.program.data = d.data;
  ::setenv("KVD_DATA_DIR", d.data.c_str(), 1);
  const auto t0 = Clock::now();
  s.program.pid = kvd::test::spawn_program({program}, d.dir.path() / "program.log");
  ::unsetenv("KVD_DATA_DIR");
  auto answers = [&] {
    kvd::Request pause;
    pause.cmd = "pause";
    return kvd::ipc_request(pause, d.data).has_value();
  };
  s.ok = s.program.pid > 0 && kvd::test::eventually(answers, std::chrono::seconds(60)) &&
         kvd::test::eventually([&] { return s.program.windows().size() == 1; }, std::chrono::seconds(30));
  s.seconds = seconds_since(t0);
}

// kvd's CPU seconds for the whole download, or a negative value when it failed.
double kvd_download(const std::string& kvd, const std::string& url, const fs::path& out) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl(kvd.c_str(), kvd.c_str(), url.c_str(), "-o", out.c_str(), "-c", "8", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: program_work_bench <program> <kvd> [rounds] [idle seconds] [size]\n");
    return 2;
  }
  const char* program = argv[1];
  const std::string kvd = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const double idle_seconds = argc > 4 ? std::atof(argv[4]) : 10.0;
  const std::uint64_t size = argc > 5 ? std::stoull(argv[5]) : 2ull << 30;
  auto x = kvd::test::Xvfb::start(1280, 800);
  if (!x) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  bool over = false, failed = false;

  // (a) and (b)
  Figure start_empty, start_full, idle_empty, idle_full;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t rows : {std::size_t{0}, std::size_t{10000}}) {
      Data d(rows);
      Started s;
      start(s, program, d);
      if (!s.ok) {
        std::fprintf(stderr, "the program did not start with %zu rows\n", rows);
        failed = true;
        continue;
      }
      (rows ? start_full : start_empty).add(s.seconds);
      std::this_thread::sleep_for(std::chrono::seconds(3));  // the first save and icon look-ups
      const double cpu0 = kvd::test::process_cpu_seconds(s.program.pid);
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
      (rows ? idle_full : idle_empty).add(100.0 * (kvd::test::process_cpu_seconds(s.program.pid) - cpu0) / seconds_since(t0));
      s.program.terminate();
    }
  }
  const double ratio = median(start_full.values) / std::max(1e-9, median(start_empty.values));
  over = over || ratio > 1.2 || median(idle_full.values) > 0.2;
  std::printf("(a) start until the window answers: 10,000 rows %.3f s, empty list %.3f s: %.2fx (target <= 1.2x)"
              "  loads %s / %s\n",
              median(start_full.values), median(start_empty.values), ratio, start_full.load_text().c_str(),
              start_empty.load_text().c_str());
  std::printf("(b) at rest over %.0f s: 10,000 rows %.3f %% of a core, empty list %.3f %% (target <= 0.2 %%)"
              "  loads %s / %s\n",
              idle_seconds, median(idle_full.values), median(idle_empty.values), idle_full.load_text().c_str(),
              idle_empty.load_text().c_str());

  // (c)
  kvd::test::NginxOptions o;
  o.log_headers = false;
  kvd::test::Nginx nginx(o);
  { std::ofstream(nginx.root() / "big.bin"); }
  fs::resize_file(nginx.root() / "big.bin", size);  // sparse: served from the page cache
  {
    std::ifstream warm(nginx.root() / "big.bin", std::ios::binary);
    std::vector<char> chunk(1 << 20);
    while (warm.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
  }
  const std::string url = nginx.url("/big.bin");
  Figure kvd_cpu, window_cpu, own_share;
  for (int r = 0; r < rounds; ++r) {
    Data d(0);
    ::sync();
    const double alone = kvd_download(kvd, url, d.downloads / "alone.bin");
    if (alone < 0) {
      std::fprintf(stderr, "kvd failed\n");
      failed = true;
      break;
    }
    kvd_cpu.add(alone);
    fs::remove(d.downloads / "alone.bin");
    ::sync();
    Started s;
    start(s, program, d);
    if (!s.ok) {
      failed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = kvd::test::process_cpu_seconds(s.program.pid);
    const auto t0 = Clock::now();
    s.program.start_again({"--indir", url});
    const fs::path dest = d.downloads / "big.bin";
    const bool done = kvd::test::eventually(
        [&] { return fs::exists(dest) && !fs::exists(kvd::path_with_suffix(dest, ".part")); },
        std::chrono::minutes(5));
    // The job's thread ends right after the file is in place.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double total = kvd::test::process_cpu_seconds(s.program.pid) - cpu0;
    const double wall = seconds_since(t0);
    s.program.terminate();
    if (!done) {
      std::fprintf(stderr, "the window's download did not end\n");
      failed = true;
      break;
    }
    window_cpu.add(total);
    own_share.add((total - alone) / alone);
    std::printf("  round %d: kvd %.2f CPU-s, window %.2f CPU-s over %.1f s: own %.2f CPU-s = %.2fx kvd's  load %s\n",
                r + 1, alone, total, wall, total - alone, (total - alone) / alone, load_average().c_str());
  }
  if (!own_share.values.empty()) {
    const double share = median(own_share.values);
    over = over || share > 0.35;
    std::printf("(c) %.2f GiB download: window %.2f CPU-s, kvd alone %.2f CPU-s: the window's own %.2fx kvd's"
                " (target <= 0.35)  loads %s\n",
                static_cast<double>(size) / (1u << 30), median(window_cpu.values), median(kvd_cpu.values), share,
                own_share.load_text().c_str());
  }
  return failed || over ? 1 : 0;
}
