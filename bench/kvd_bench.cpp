// kvd against aria2c, curl, wget2 and axel on one nginx over loopback, writing
// to the same disk: (a) unthrottled, (b) nginx limit_rate 20m per connection,
// (c) a server without ranges, (d) kvd's own shared limit over 10 s.
// Runs alternate between the programs; medians and kvd/peer ratios are printed.
// Each run's figures are printed with the load average; nginx logs every request's
// time, so the rate each connection was served at shows beside the wall time, and
// its end, so the time a program spends after the last byte (flush, checks) shows too.
//   kvd_bench [--size BYTES] [--rounds N] [--kvd PATH] [--cases abcd]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "measure.h"
#include "support/files.h"
#include "support/nginx.h"

namespace fs = std::filesystem;
using kvd::test::Nginx;
using kvd::test::NginxOptions;
using kvd::bench::load_average;
using kvd::bench::median;

namespace {

struct Sample : kvd::bench::ProgramRun {
  double sync = 0;  // the timed flush right after the program ended
  double tail = 0;  // from the last byte nginx sent to the program's end
};

struct Client {
  std::string name;
  std::function<std::vector<std::string>(const std::string& url, const fs::path& out)> argv;
};

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

Sample run(const std::vector<std::string>& argv, const fs::path& cwd) {
  Sample s;
  static_cast<kvd::bench::ProgramRun&>(s) = kvd::bench::run_program(argv, cwd);
  return s;
}

// Lines of "<body bytes sent> <request time in seconds> <end, Unix seconds>", one per request.
struct Sent {
  std::uint64_t bytes = 0;
  double last_end = 0;
  // Bytes and seconds of the requests that carried at least 1 MiB, so probes
  // and short tails do not hide the rate a connection was served at.
  double long_bytes = 0, long_seconds = 0;
  double rate_mib() const { return long_seconds > 0 ? long_bytes / 1048576.0 / long_seconds : 0; }
};

Sent bytes_sent(const fs::path& log, std::size_t from_line) {
  std::ifstream in(log);
  std::string line;
  Sent sent;
  for (std::size_t i = 0; std::getline(in, line); ++i) {
    if (i < from_line || line.empty()) continue;
    std::istringstream fields(line);
    std::uint64_t b = 0;
    double t = 0, end = 0;
    fields >> b >> t >> end;
    sent.bytes += b;
    sent.last_end = std::max(sent.last_end, end);
    if (b >= 1048576 && t > 0) {
      sent.long_bytes += static_cast<double>(b);
      sent.long_seconds += t;
    }
  }
  return sent;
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
  std::string only = "abcd";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--size") size = std::stoull(argv[i + 1]);
    if (k == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (k == "--kvd") kvd = argv[i + 1];
    if (k == "--cases") only = argv[i + 1];
  }
  const double gib = static_cast<double>(size) / (1u << 30);

  kvd::test::TempDir work("kvd-bench");
  const fs::path log = work / "sent.log";
  NginxOptions o;
  o.log_headers = false;
  o.http_directives = "log_format sent '$body_bytes_sent $request_time $msec';";
  o.main.directives = "access_log " + log.string() + " sent;";
  o.extra.push_back({});
  o.extra.back().directives = "limit_rate 20m; access_log " + log.string() + " sent;";
  o.extra.push_back({});
  o.extra.back().directives = "max_ranges 0; access_log " + log.string() + " sent;";
  Nginx nginx(o);
  // Sparse: costs no disk, nginx serves it from the page cache.
  { std::ofstream(nginx.root() / "big.bin"); }
  fs::resize_file(nginx.root() / "big.bin", size);
  // Read once before any timing: the first program would otherwise wait on
  // nginx filling the page cache that every later one finds ready.
  {
    std::ifstream warm(nginx.root() / "big.bin", std::ios::binary);
    std::vector<char> chunk(1 << 20);
    while (warm.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
  }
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
    if (only.find(c.name[1]) == std::string::npos) continue;
    std::map<std::string, std::vector<Sample>> samples;
    std::map<std::string, std::vector<double>> fetched, per_request;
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
        const double ended = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // kvd flushes its file before it ends, the others do not: their
        // fair time is the wall plus this flush.
        auto t0 = std::chrono::steady_clock::now();
        ::sync();
        s.sync = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::error_code ec;
        s.ok = s.ok && fs::file_size(out, ec) == size;
        all_ok = all_ok && (s.ok || client.name != "kvd");
        Sent sent = bytes_sent(log, before);
        s.tail = sent.last_end > 0 ? std::max(0.0, ended - sent.last_end) : 0;
        samples[client.name].push_back(s);
        fetched[client.name].push_back(static_cast<double>(sent.bytes) / static_cast<double>(size));
        per_request[client.name].push_back(sent.rate_mib());
        std::printf("  %s round %d %-7s wall %6.2f s  after last byte %5.2f s  cpu %6.2f s  sync %5.2f s  load %s\n",
                    c.name, r + 1, client.name.c_str(), s.wall, s.tail, s.cpu, s.sync, load_average().c_str());
      }
    }
    std::printf("\n%s (load average %s)\n%-8s %9s %7s %7s %11s %9s %9s %8s %8s %7s   kvd/peer: wall  +sync  cpu/GiB  rss\n",
                c.name, load_average().c_str(), "program", "wall s", "after s", "sync s", "CPU s/GiB", "RSS MiB",
                "MiB/s", "sent/size", "MiB/s/rq", "max/med");
    auto med = [&](const std::string& n, auto field) {
      std::vector<double> v;
      for (const auto& s : samples[n]) v.push_back(field(s));
      return median(v);
    };
    auto wall = [](const Sample& s) { return s.wall; };
    auto cpu = [&](const Sample& s) { return s.cpu / gib; };
    auto rss = [](const Sample& s) { return s.rss_mib; };
    auto synced = [](const Sample& s) { return s.wall + s.sync; };
    for (const auto& client : clients) {
      const auto& n = client.name;
      if (samples[n].empty()) continue;
      int failures = 0;
      for (const auto& s : samples[n]) failures += s.ok ? 0 : 1;
      double slowest = 0;
      for (const auto& s : samples[n]) slowest = std::max(slowest, s.wall);
      std::printf("%-8s %9.2f %7.2f %7.2f %11.2f %9.1f %9.1f %9.3f %8.2f %7.2f", n.c_str(), med(n, wall),
                  med(n, [](const Sample& s) { return s.tail; }), med(n, [](const Sample& s) { return s.sync; }),
                  med(n, cpu), med(n, rss), static_cast<double>(size) / 1048576.0 / med(n, wall), median(fetched[n]),
                  median(per_request[n]), slowest / med(n, wall));
      if (n != "kvd")
        std::printf("   %13.2f %6.2f %8.2f %5.2f", med("kvd", wall) / med(n, wall), med("kvd", wall) / med(n, synced),
                    med("kvd", cpu) / med(n, cpu), med("kvd", rss) / med(n, rss));
      if (failures) std::printf("   (%d failed runs)", failures);
      std::printf("\n");
    }
    if (std::string(c.name).starts_with("(b)"))
      std::printf("kvd reached %.1f %% of 8 x 20 MiB/s\n",
                  100.0 * static_cast<double>(size) / med("kvd", wall) / (8.0 * 20 * 1048576));
  }

  // (d) The shared limit: 10 MiB/s over about 10 s, whatever the connections do.
  if (only.find('d') != std::string::npos) {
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
