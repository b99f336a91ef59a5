#include "bin/kvd/cli.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdarg>
#include <limits>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "dash/engine.h"
#include "engine/dispatch.h"
#include "engine/probe.h"
#include "hls/engine.h"
#include "mcp/server.h"

namespace kvd::cli {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view HELP =
    "kvd <url> [-o dosya|klasor] [-c baglanti=8] [--sha256 hex] [--limit MB/sn] [-H \"Ad: deger\"]\n"
    "kvd mcp   MCP sunucusu (Secenekler > Yerel API acik olmali)\n";
constexpr std::string_view STOPPED = "Durduruldu. Ayni komutu tekrar calistirirsaniz kaldigi yerden devam eder.\n";
constexpr std::string_view USAGE = "Kullanim: kvd <url> [-o dosya|klasor] [-c N] [--sha256 hex] [--limit MB/sn]\n";

// Set by SIGINT; the main thread turns it into the download's stop.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_sigint(int) {
  interrupted.store(true);
  // A second Ctrl+C ends the program at once.
  std::signal(SIGINT, SIG_DFL);
}

std::string trim(std::string_view s) { return std::string(trim_unicode_space(s)); }

std::optional<std::uint64_t> parse_count(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::uint64_t parse_limit(const std::string& v) {
  std::size_t used = 0;
  double mb = 0;
  try {
    mb = std::stod(v, &used);
  } catch (...) {
    return 0;
  }
  if (used != v.size()) return 0;
  double bytes = mb * 1048576.0;
  if (!(bytes > 0)) return 0;
  if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

// printf into a string (g++ 12 has no std::format).
[[gnu::format(printf, 1, 2)]] std::string textf(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, f, copy);
  va_end(copy);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, f, ap);
  va_end(ap);
  return s;
}

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
void err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

Args parse_args(std::span<const std::string> args) {
  Args a;
  a.options.user_agent = USER_AGENT;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    const bool has_value = i + 1 < args.size();
    if (s == "-o") {
      a.output = has_value ? std::optional(args[++i]) : std::nullopt;
    } else if (s == "-c") {
      auto n = has_value ? parse_count(args[++i]) : std::nullopt;
      // One to 32 connections: more only gets a client banned.
      a.options.connections = static_cast<std::size_t>(std::clamp<std::uint64_t>(n.value_or(8), 1, 32));
    } else if (s == "-H") {
      if (!has_value) continue;
      const std::string& h = args[++i];
      auto colon = h.find(':');
      if (colon == std::string::npos) continue;
      a.options.headers.emplace_back(trim(std::string_view(h).substr(0, colon)),
                                     trim(std::string_view(h).substr(colon + 1)));
    } else if (s == "--limit") {
      a.options.speed_limit = has_value ? parse_limit(args[++i]) : 0;
    } else if (s == "--sha256") {
      a.options.sha256 = has_value ? std::optional(args[++i]) : std::nullopt;
    } else if (s == "-h" || s == "--help") {
      a.help = true;
      return a;
    } else {
      a.address = s;
    }
  }
  return a;
}

std::string human_size(double x) {
  static constexpr const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  std::size_t u = 0;
  while (x >= 1024 && u < 4) {
    x /= 1024;
    ++u;
  }
  return textf("%.1f %s", x, units[u]);
}

std::string numbered_name(const std::string& name, unsigned n) {
  if (n == 0) return name;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + " (" + std::to_string(n) + ")";
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

std::filesystem::path destination(const std::optional<std::string>& output, const std::string& probed_name) {
  std::error_code ec;
  if (output) {
    std::filesystem::path o(*output);
    if (std::filesystem::is_directory(o, ec)) return o / probed_name;
    return o;
  }
  for (unsigned n = 0;; ++n) {
    std::filesystem::path p(numbered_name(probed_name, n));
    if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return p;
  }
}

int cli_main(std::span<const std::string> args) {
  if (!args.empty() && args[0] == "mcp") {
    mcp::mcp_serve();
    return 0;
  }
  hls::register_engine();
  dash::register_engine();
  Args a = parse_args(args);
  if (a.help) {
    out(HELP);
    return 0;
  }
  if (!a.address) {
    err(USAGE);
    return 2;
  }
  const std::string url = *a.address;
  // Ctrl+C stops the probe as it stops the download: the probe's waits look at the flag.
  interrupted.store(false);
  std::signal(SIGINT, on_sigint);
  auto probe = probe_url(url, a.options, &interrupted);
  if (!probe) {
    std::signal(SIGINT, SIG_DFL);
    if (probe.error().is_cancelled()) {
      out(STOPPED);
      return 0;
    }
    err("Hata: " + probe.error().fmt() + "\n");
    return 1;
  }
  const auto dest = destination(a.output, probe->name);
  out(dest.string() + "  " + (probe->size ? human_size(static_cast<double>(*probe->size)) : "boyut bilinmiyor") +
      "  " + (probe->resumable ? "parcali+devam" : "tek akim") + "  " + std::to_string(a.options.connections) +
      " baglanti\n");

  auto progress = std::make_shared<Progress>();
  std::atomic<bool> finished{false};
  std::mutex finished_mutex;
  std::condition_variable finished_cv;
  Status result;
  // The handler stays: a Ctrl+C after the probe's last wait stops the download at its start.
  std::thread worker([&, options = a.options, info = *probe, progress] {
    result = download_dispatch(url, dest, options, *progress, info);
    {
      std::lock_guard lock(finished_mutex);
      finished.store(true);
    }
    finished_cv.notify_all();
  });

  const auto start = std::chrono::steady_clock::now();
  auto last_sample = std::chrono::steady_clock::now();
  std::uint64_t previous = progress->downloaded.load();
  while (!finished.load()) {
    // The half second in slices: a Ctrl+C is passed on at once, and the end
    // of the download is not waited out.
    for (int slice = 0; slice < 10 && !finished.load(); ++slice) {
      if (interrupted.load()) progress->stop.store(true);
      std::unique_lock lock(finished_mutex);
      finished_cv.wait_for(lock, 50ms, [&] { return finished.load(); });
    }
    std::uint64_t done = progress->downloaded.load();
    std::uint64_t total = progress->total.load();
    auto now = std::chrono::steady_clock::now();
    double dt = std::max(0.001, std::chrono::duration<double>(now - last_sample).count());
    last_sample = std::chrono::steady_clock::now();
    double speed = done > previous ? static_cast<double>(done - previous) / dt : 0.0;
    std::string eta = "-";
    if (done < total && speed > 1.0) {
      double secs = static_cast<double>(total - done) / speed;
      std::uint64_t whole = secs >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(secs);
      eta = std::to_string(whole) + " sn";
    }
    double percent = total ? static_cast<double>(done) * 100.0 / static_cast<double>(total) : 0.0;
    if (progress->verifying.load()) {
      double v = static_cast<double>(progress->verified.load()) * 100.0 / static_cast<double>(std::max<std::uint64_t>(total, 1));
      err(textf("\rbloklar dogrulaniyor %5.1f%%", v) + std::string(40, ' '));
    } else {
      err(textf("\r%5.1f%%  ", percent) + human_size(static_cast<double>(done)) + " / " +
          human_size(static_cast<double>(total)) + "  " + human_size(speed) + "/sn  kalan " + eta + "      ");
    }
    previous = done;
  }
  err("\n");
  worker.join();
  std::signal(SIGINT, SIG_DFL);
  if (result) {
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out("Bitti: " + dest.string() +
        textf("  (%.1f sn, %llu istek, %llu yenileme, %llu sunucu siniri, %llu bozuk blok onarildi)\n", secs,
              static_cast<unsigned long long>(progress->requests.load()),
              static_cast<unsigned long long>(progress->renewals.load()),
              static_cast<unsigned long long>(progress->server_limit_hits.load()),
              static_cast<unsigned long long>(progress->repaired.load())));
    return 0;
  }
  if (result.error().is_cancelled()) {
    out(STOPPED);
    return 0;
  }
  err("Hata: " + result.error().fmt() + "  (ayni komut kaldigi yerden devam eder)\n");
  return 1;
}

}  // namespace kvd::cli
