#include "engine/context.h"

#include <cmath>
#include <limits>
#include <thread>

#include "base/address.h"
#include "engine/resume.h"

namespace kvd {

std::vector<OffsetRange> collect_remaining(DownloadContext& ctx) {
  std::lock_guard lock(ctx.parts_mutex);
  return remaining_of(ctx.parts);
}

State current_state(DownloadContext& ctx) {
  State s;
  {
    std::lock_guard lock(ctx.hashes_mutex);
    s.hashes = ctx.hashes;
  }
  s.url = address_without_password(ctx.url);
  s.size = ctx.size;
  s.etag = ctx.etag;
  s.block = ctx.block;
  s.remaining = collect_remaining(ctx);
  return s;
}

IoResult<std::string> state_text(DownloadContext& ctx) {
  State s = current_state(ctx);
  // Workers queue a chunk under the parts lock before they count it, so the
  // mark taken after the record covers every byte the record counts.
  if (ctx.writer)
    if (auto written = ctx.writer->wait_for(ctx.writer->mark()); !written) return std::unexpected(written.error());
  return state_to_json(s);
}

IoStatus save_state(DownloadContext& ctx) {
  auto text = state_text(ctx);
  if (!text) return std::unexpected(text.error());
  return write_atomic(ctx.state_path, *text);
}

void latency_sample(DownloadContext& ctx, std::size_t part, SteadyClock::time_point request_start) {
  auto now = SteadyClock::now();
  std::uint64_t sample =
      now > request_start
          ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - request_start).count())
          : 0;
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t old = ctx.latency_us.load();
  while (true) {
    std::uint64_t next;
    if (old == 0) {
      next = sample;
    } else {
      std::uint64_t triple = old > MAX / 3 ? MAX : old * 3;
      std::uint64_t sum = triple > MAX - sample ? MAX : triple + sample;
      next = sum >> 2;
    }
    if (ctx.latency_us.compare_exchange_weak(old, next)) break;
  }
  std::lock_guard lock(ctx.parts_mutex);
  if (part < ctx.parts.size()) {
    Part& p = ctx.parts[part];
    p.speed = 0;
    p.started = now;
    p.bytes = 0;
  }
}

std::uint64_t next_peak(std::uint64_t old_peak, double sample, double elapsed_s) {
  double decayed = static_cast<double>(old_peak) * std::pow(0.97, elapsed_s);
  double peak = std::isnan(decayed) ? sample : std::max(sample, decayed);
  if (!(peak > 0)) return 0;
  if (peak >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(peak);
}

void speed_monitor(Progress& progress, std::stop_token done, DownloadContext& ctx) {
  auto last_time = SteadyClock::now();
  std::uint64_t last_downloaded = progress.downloaded.load();
  do {
    auto now = SteadyClock::now();
    double elapsed = std::chrono::duration<double>(now - last_time).count();
    if (elapsed >= 1.0) {
      std::uint64_t current = progress.downloaded.load();
      std::uint64_t connections = std::max<std::uint64_t>(1, progress.active.load());
      double grown = current > last_downloaded ? static_cast<double>(current - last_downloaded) : 0.0;
      double speed = grown / elapsed / static_cast<double>(connections);
      ctx.peak_speed.store(next_peak(ctx.peak_speed.load(), speed, elapsed));
      last_time = now;
      last_downloaded = current;
    }
    std::vector<PartSnapshot> snap;
    {
      std::lock_guard lock(ctx.parts_mutex);
      snap.reserve(ctx.parts.size());
      for (const auto& p : ctx.parts) snap.push_back({p.start, p.pos, p.end, p.active});
    }
    progress.set_parts(std::move(snap));
  } while (sleep_unless_stopped(std::chrono::milliseconds(200), done));
}

}  // namespace kvd
