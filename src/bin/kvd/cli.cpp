/*
 * Runs one download from the command line, or the MCP server when the first argument is "mcp". The
 * arguments become a job request, the job runs on its own thread, and the main thread draws its
 * progress from snapshots of a shared monitor. Ctrl+C reaches the job through a stop source that a
 * third thread triggers. When the job's thread has been joined, its outcome is turned into the
 * closing text and the exit code: 0 for success, 1 for an error, 2 for a missing address and 130
 * for a stop.
 */
#include "bin/kvd/cli.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "base/text.h"
#include "dash/engine.h"
#include "engine/runner.h"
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
constexpr std::string_view RESUME_HINT = "  (ayni komut kaldigi yerden devam eder)";
// The shell's code for a program ended by Ctrl+C: a script tells a stop from success.
constexpr int EXIT_STOPPED = 130;

// Ctrl+C asks the job to stop; a second one ends the program at once. SIGINT is
// blocked in every thread and taken by one thread that waits for it, so the stop
// is requested outside a signal handler.
class InterruptStop {
 public:
  explicit InterruptStop(std::stop_source stop) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    // The new thread and those started later inherit this mask; a thread already running with
    // SIGINT open would still take the signal the default way.
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    thread_ = std::thread([this, stop]() mutable {
      bool asked = false;
      int sig = 0;
      while (sigwait(&set_, &sig) == 0) {
        // The destructor wakes this thread with the same signal, so done_ is looked at before the
        // signal counts as a key press.
        if (done_.load()) return;
        if (!asked) {
          asked = true;
          stop.request_stop();
          continue;
        }
        // The default action has to be back and the signal open in this thread before raise, or
        // the process would not end here.
        std::signal(SIGINT, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
        std::raise(SIGINT);
      }
    });
  }
  ~InterruptStop() {
    // Set before the signal is sent, or the waiting thread could take the wake-up for Ctrl+C and
    // ask the job to stop. The old mask comes back only after the join.
    done_.store(true);
    pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  InterruptStop(const InterruptStop&) = delete;
  InterruptStop& operator=(const InterruptStop&) = delete;

 private:
  sigset_t set_{}, old_{};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

std::string trim(std::string_view s) { return std::string(trim_unicode_space(s)); }

// Digits with an optional leading plus; empty text, other characters and values beyond 64 bits
// give nothing.
std::optional<std::uint64_t> parse_count(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product would wrap. With n at 1844674407370955161 a final 5
    // still fits and gives the largest value, while a final 6 is turned down.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A decimal number: a sign, digits with an optional fraction, an optional
// exponent; or the words inf, infinity and nan in any letter case. No white
// space, no hexadecimal.
bool is_decimal(std::string_view v) {
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) v.remove_prefix(1);
  const std::string word = ascii_lower(v);
  if (word == "inf" || word == "infinity" || word == "nan") return true;
  auto digits = [&](std::size_t& i) {
    std::size_t from = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    return i - from;
  };
  std::size_t i = 0;
  std::size_t mantissa = digits(i);
  if (i < v.size() && v[i] == '.') {
    ++i;
    mantissa += digits(i);
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass and a lone "."
  // does not.
  if (mantissa == 0) return false;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    if (digits(i) == 0) return false;
  }
  return i == v.size();
}

// Turns megabytes per second into bytes per second: "1.5" gives 1572864. Text that is no number,
// zero and negative values give 0.
std::uint64_t parse_limit(const std::string& v) {
  if (!is_decimal(v)) return 0;
  // Out of range is no failure: strtod gives infinity or zero, saturated below.
  double mb = std::strtod(v.c_str(), nullptr);
  double bytes = mb * 1048576.0;
  // Written as a negation so that nan, for which every comparison is false, also ends here.
  if (!(bytes > 0)) return 0;
  // The constant rounds to 2 to the power 64 as a double. Converting a value that large to an
  // integer would be undefined, so it is capped first.
  if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

// printf into a string (g++ 12 has no std::format).
[[gnu::format(printf, 1, 2)]] std::string textf(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  // The measuring call uses up its argument list, so the second call needs one of its own.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, f, copy);
  va_end(copy);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The size passed includes the closing zero, which lands on the string's own terminator.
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

// A switch that takes a value consumes the next argument whatever it looks like. Later switches
// replace earlier ones, except -H, which adds up, and the last bare argument becomes the address.
Args parse_args(std::span<const std::string> args) {
  Args a;
  a.options.user_agent = USER_AGENT;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    const bool has_value = i + 1 < args.size();
    if (s == "-o") {
      a.output = has_value ? std::optional(args[++i]) : std::nullopt;
    } else if (s == "-c") {
      // No value or an unreadable one gives 8; 0 is raised to 1 and 100 lowered to 32.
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
  // Stops at TB however large the value is, so 2048 TB stays "2048.0 TB".
  while (x >= 1024 && u < 4) {
    x /= 1024;
    ++u;
  }
  return textf("%.1f %s", x, units[u]);
}

std::string numbered_name(const std::string& name, unsigned n) {
  if (n == 0) return name;
  auto dot = name.rfind('.');
  // The number goes before the last dot: "a.tar.gz" becomes "a.tar (1).gz". A name whose only dot
  // comes first, like ".profile", has no extension and gets it at the end.
  if (dot == std::string::npos || dot == 0) return name + " (" + std::to_string(n) + ")";
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

std::filesystem::path destination(const std::optional<std::string>& output, const std::string& probed_name) {
  std::error_code ec;
  if (output) {
    std::filesystem::path o(*output);
    // "dir/" names a folder even before it exists; the runner makes it.
    if (output->ends_with('/') || std::filesystem::is_directory(o, ec)) return o / probed_name;
    return o;
  }
  for (unsigned n = 0;; ++n) {
    std::filesystem::path p(numbered_name(probed_name, n));
    // symlink_status looks at the link itself, so a link whose target is gone still counts as a
    // taken name.
    if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return p;
  }
}

namespace {

void print_progress(const JobSnapshot& s) {
  if (s.phase == JobPhase::Verifying) {
    // The total is raised to at least 1 so that an unknown size does not divide by zero.
    double v = static_cast<double>(s.verified) * 100.0 / static_cast<double>(std::max<std::uint64_t>(s.total, 1));
    err(textf("\rbloklar dogrulaniyor %5.1f%%", v) + std::string(40, ' '));
    return;
  }
  double percent = s.total ? static_cast<double>(s.downloaded) * 100.0 / static_cast<double>(s.total) : 0.0;
  std::string eta = s.eta_seconds ? std::to_string(*s.eta_seconds) + " sn" : "-";
  // The carriage return draws over the previous line, and the trailing spaces cover what a longer
  // one left behind.
  err(textf("\r%5.1f%%  ", percent) + human_size(static_cast<double>(s.downloaded)) + " / " +
      human_size(static_cast<double>(s.total)) + "  " + human_size(s.speed) + "/sn  kalan " + eta + "      ");
}

// Draws the job the runner does on its own thread: nothing while it probes,
// the information line once the file is chosen, then a line every 500 ms.
void follow(const JobMonitor& monitor, std::size_t connections) {
  std::uint64_t seen = 0;
  JobSnapshot s = monitor.snapshot();
  while (s.destination.empty() && s.phase != JobPhase::Ended) {
    seen = monitor.wait_step(seen);
    s = monitor.snapshot();
  }
  // The job ended before a file was chosen, so there is nothing to draw and report tells the rest.
  if (s.destination.empty()) return;
  out(s.destination.string() + "  " +
      (s.probe->size ? human_size(static_cast<double>(*s.probe->size)) : "boyut bilinmiyor") + "  " +
      (s.probe->resumable ? "parcali+devam" : "tek akim") + "  " + std::to_string(connections) + " baglanti\n");
  while (!monitor.ended()) {
    // Steps of the job wake the inner loop early, but a line is drawn only when the half second is
    // over or the job has ended.
    const auto next = std::chrono::steady_clock::now() + 500ms;
    while (!monitor.ended() && std::chrono::steady_clock::now() < next) seen = monitor.wait_step(seen, next);
    print_progress(monitor.snapshot());
  }
  err("\n");
}

// Success and a stop are written to stdout, errors to stderr; the resume hint is added only when
// the job kept its resume data.
int report(const JobOutcome& o, const Progress& progress) {
  if (o.status) {
    out("Bitti: " + o.path.string() +
        textf("  (%.1f sn, %llu istek, %llu yenileme, %llu sunucu siniri, %llu bozuk blok onarildi)\n", o.seconds,
              static_cast<unsigned long long>(progress.requests.load()),
              static_cast<unsigned long long>(progress.renewals.load()),
              static_cast<unsigned long long>(progress.server_limit_hits.load()),
              static_cast<unsigned long long>(progress.repaired.load())));
    return 0;
  }
  if (o.status.error().is_cancelled()) {
    out(STOPPED);
    return EXIT_STOPPED;
  }
  err("Hata: " + o.status.error().fmt() + (o.resume_kept ? std::string(RESUME_HINT) : std::string()) + "\n");
  return 1;
}

}  // namespace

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
  // The destination is worked out by a callback, since the file name is known only after the
  // probe; it holds its own copy of the -o value.
  JobRequest request{*a.address, a.options, [output = a.output](const ProbeInfo& p) -> Result<std::filesystem::path> {
                       return destination(output, p.name);
                     }};
  JobMonitor monitor;
  std::stop_source stop;
  JobOutcome outcome;
  {
    // Before the job's thread starts: every thread inherits the blocked SIGINT.
    InterruptStop interrupts(stop);
    // Leaving the block destroys job first, which joins it, and interrupts after it. So Ctrl+C is
    // handled until the job is over, and outcome is complete before report reads it.
    std::jthread job([&] { outcome = run_job(request, monitor, stop.get_token()); });
    follow(monitor, a.options.connections);
  }
  return report(outcome, monitor.progress());
}

}  // namespace kvd::cli
