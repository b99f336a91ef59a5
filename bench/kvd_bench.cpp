// kvd against aria2c, curl, wget2 and axel on one nginx over loopback, writing
// to the same disk: (a) unthrottled, (b) nginx limit_rate 20m per connection,
// (c) a server without ranges, (d) kvd's own shared limit over 10 s.
// Runs alternate between the programs; medians and kvd/peer ratios are printed.
//   kvd_bench [--size BYTES] [--rounds N] [--kvd PATH]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/nginx.h"

namespace fs = std::filesystem;
using kvd::test::Nginx;
using kvd::test::NginxOptions;

namespace {

struct Sample {
  double wall = 0, cpu = 0, rss_mib = 0;
  bool ok = false;
};

struct Client {
  std::string name;
  std::function<std::vector<std::string>(const std::string& url, const fs::path& out)> argv;
};

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

Sample run(const std::vector<std::string>& argv, const fs::path& cwd) {
  std::fflush(stdout);  // or the child would print our buffer again
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  Sample s;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  s.rss_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::uint64_t bytes_sent(const fs::path& log, std::size_t from_line) {
  std::ifstream in(log);
  std::string line;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; std::getline(in, line); ++i)
    if (i >= from_line && !line.empty()) sum += std::stoull(line);
  return sum;
}

// The 1-minute load average: timings on a shared machine mean little without it.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

std::size_t line_count(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 2ull << 30;
  int rounds = 3;
  std::string kvd = std::string(KVD_BINARY_DIR) + "/src/bin/kvd/kvd";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--size") size = std::stoull(argv[i + 1]);
    if (k == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (k == "--kvd") kvd = argv[i + 1];
  }
  const double gib = static_cast<double>(size) / (1u << 30);

  kvd::test::TempDir work("kvd-bench");
  const fs::path log = work / "sent.log";
  NginxOptions o;
  o.log_headers = false;
  o.http_directives = "log_format sent '$body_bytes_sent';";
  o.main.directives = "access_log " + log.string() + " sent;";
  o.extra.push_back({});
  o.extra.back().directives = "limit_rate 20m; access_log " + log.string() + " sent;";
  o.extra.push_back({});
  o.extra.back().directives = "max_ranges 0; access_log " + log.string() + " sent;";
  Nginx nginx(o);
  // Sparse: costs no disk, nginx serves it from the page cache.
  { std::ofstream(nginx.root() / "big.bin"); }
  fs::resize_file(nginx.root() / "big.bin", size);
  const fs::path out_dir = work / "out";
  fs::create_directories(out_dir);

  std::vector<Client> clients = {
      {"kvd", [&](const std::string& u, const fs::path& out) {
         return std::vector<std::string>{kvd, u, "-o", out.string(), "-c", "8"};
       }},
  };
  if (on_path("aria2c"))
    clients.push_back({"aria2c", [](const std::string& u, const fs::path& out) {
                         return std::vector<std::string>{"aria2c", "-q", "-x8", "-s8", "-k1M", "--allow-overwrite=true",
                                                         "--auto-file-renaming=false", "-d", out.parent_path().string(),
                                                         "-o", out.filename().string(), u};
                       }});
  if (on_path("curl"))
    clients.push_back({"curl", [](const std::string& u, const fs::path& out) {
                         return std::vector<std::string>{"curl", "-s", "-o", out.string(), u};
                       }});
  if (on_path("wget2"))
    clients.push_back({"wget2", [](const std::string& u, const fs::path& out) {
                         return std::vector<std::string>{"wget2", "-q", "-O", out.string(), u};
                       }});
  if (on_path("axel"))
    clients.push_back({"axel", [](const std::string& u, const fs::path& out) {
                         return std::vector<std::string>{"axel", "-q", "-n", "8", "-o", out.string(), u};
                       }});

  struct Case {
    const char* name;
    std::string url;
    bool multi_only;  // one connection at 20 MiB/s says nothing and takes minutes
  };
  const Case cases[] = {
      {"(a) unthrottled", nginx.url("/big.bin"), false},
      {"(b) limit_rate 20m per connection", nginx.extra_url(0, "/big.bin"), true},
      {"(c) server without ranges", nginx.extra_url(1, "/big.bin"), false},
  };
  auto multi = [](const std::string& n) { return n == "kvd" || n == "aria2c" || n == "axel"; };
  std::printf("file %.2f GiB, %d rounds, alternating %zu programs\n", gib, rounds, clients.size());
  bool all_ok = true;
  for (const auto& c : cases) {
    std::map<std::string, std::vector<Sample>> samples;
    std::map<std::string, std::vector<double>> fetched;
    for (int r = 0; r < rounds; ++r) {
      for (const auto& client : clients) {
        if (c.multi_only && !multi(client.name)) continue;
        fs::path out = out_dir / "big.bin";
        fs::remove_all(out_dir);
        fs::create_directories(out_dir);
        std::size_t before = line_count(log);
        // Every program starts with the disk idle: one that leaves its file
        // unflushed would otherwise slow down whichever runs after it.
        ::sync();
        Sample s = run(client.argv(c.url, out), out_dir);
        std::error_code ec;
        s.ok = s.ok && fs::file_size(out, ec) == size;
        all_ok = all_ok && (s.ok || client.name != "kvd");
        samples[client.name].push_back(s);
        fetched[client.name].push_back(static_cast<double>(bytes_sent(log, before)) / static_cast<double>(size));
      }
    }
    std::printf("\n%s (load average %s)\n%-8s %9s %11s %9s %9s %8s   kvd/peer: wall  cpu/GiB  rss\n", c.name,
                load_average().c_str(), "program", "wall s", "CPU s/GiB", "RSS MiB", "MiB/s", "sent/size");
    auto med = [&](const std::string& n, auto field) {
      std::vector<double> v;
      for (const auto& s : samples[n]) v.push_back(field(s));
      return median(v);
    };
    auto wall = [](const Sample& s) { return s.wall; };
    auto cpu = [&](const Sample& s) { return s.cpu / gib; };
    auto rss = [](const Sample& s) { return s.rss_mib; };
    for (const auto& client : clients) {
      const auto& n = client.name;
      if (samples[n].empty()) continue;
      int failures = 0;
      for (const auto& s : samples[n]) failures += s.ok ? 0 : 1;
      std::printf("%-8s %9.2f %11.2f %9.1f %9.1f %8.3f", n.c_str(), med(n, wall), med(n, cpu), med(n, rss),
                  static_cast<double>(size) / 1048576.0 / med(n, wall), median(fetched[n]));
      if (n != "kvd")
        std::printf("   %13.2f %8.2f %5.2f", med("kvd", wall) / med(n, wall), med("kvd", cpu) / med(n, cpu),
                    med("kvd", rss) / med(n, rss));
      if (failures) std::printf("   (%d failed runs)", failures);
      std::printf("\n");
    }
    if (std::string(c.name).starts_with("(b)"))
      std::printf("kvd reached %.1f %% of 8 x 20 MiB/s\n",
                  100.0 * static_cast<double>(size) / med("kvd", wall) / (8.0 * 20 * 1048576));
  }

  // (d) The shared limit: 10 MiB/s over about 10 s, whatever the connections do.
  {
    const std::uint64_t limited = std::min<std::uint64_t>(size, 100ull << 20);
    fs::resize_file(nginx.root() / "big.bin", limited);
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    Sample s = run({kvd, nginx.url("/big.bin"), "-o", (out_dir / "l.bin").string(), "-c", "8", "--limit", "10"}, out_dir);
    double rate = static_cast<double>(limited) / 1048576.0 / s.wall;
    std::printf("\n(d) kvd --limit 10 -c 8: %.2f MiB/s over %.1f s (%+.1f %% from the limit)\n", rate, s.wall,
                (rate / 10.0 - 1) * 100);
    all_ok = all_ok && s.ok;
  }
  return all_ok ? 0 : 1;
}
