/*
 * Runs one connection of a ranged download until no part can be claimed, a stop is requested or an
 * error is stored. Each claimed part goes through request cycles: a cycle opens a body at the
 * part's current position, reads it into buffers lent by the writer, and ends with an outcome that
 * decides between asking again, pausing, changing source and giving up. Part bounds and positions
 * are shared between workers and touched under parts_mutex, while the agent, the current source,
 * the measured speed and the running block hash belong to one worker. ctx.writer must be set
 * before a worker starts.
 */
#include "engine/worker.h"

#include <array>
#include <cmath>
#include <vector>

#include "base/ftp_scheme.h"
#include "base/sha256.h"
#include "base/text.h"
#include "download/limiter.h"
#include "engine/mirrors.h"
#include "net/agent.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;

// The smaller read size, used while a speed limit is set.
constexpr std::size_t CHUNK = 65536;
// A read also takes what has arrived meanwhile, up to this much, so a
// connection drains its socket in few turns; small enough to stay in the
// core's cache between the read and the hash.
constexpr std::size_t GATHER = 262144;

// How one request cycle ended.
enum class Outcome { Done, Renew, Retryable, Busy, Fatal, Stop };

// serve dereferences error for Retryable, Busy and Fatal, so a return with one of those outcomes
// must fill it. busy_wait_s counts only for Busy.
struct CycleEnd {
  Outcome outcome;
  std::optional<Error> error;
  std::uint64_t busy_wait_s = 0;
  bool got_data = false;
};

// The running hash of one block from its first byte on; hashed is also the offset inside the block
// at which the next bytes must start.
struct HashState {
  std::uint64_t block = 0;
  std::uint64_t hashed = 0;
  Sha256 sha;
};

// Used by a single thread, so its own fields need no lock; what it reaches through ctx_ and
// progress_ is shared.
class Worker {
 public:
  Worker(DownloadContext& ctx, Progress& progress) : ctx_(ctx), progress_(progress) {}

  void run() {
    // Tickets spread the workers over the sources: with 3 sources, ticket 4 tries index 1, then 2,
    // then 0. If all have failed, index 0 stays.
    const std::uint64_t ticket = ctx_.next_worker.fetch_add(1);
    const std::size_t n = ctx_.mirrors.size();
    mirror_ = 0;
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t idx = (ticket + k) % n;
      if (!ctx_.mirrors[idx].failed.load()) {
        mirror_ = idx;
        break;
      }
    }
    new_agent();
    bool left_slot = false;
    while (!stopped() && !ctx_.has_error()) {
      std::uint64_t peak = ctx_.peak_speed.load();
      // A worker below a quarter of the peak gets a fresh connection: at a peak of 8 MB/s, one
      // that measured 1.9 MB/s. Its speed goes back to 0, meaning unknown, so the old figure does
      // not count against the new connection.
      if (my_speed_ > 0 && peak != 0 && 0.25 * static_cast<double>(peak) > my_speed_) {
        new_agent();
        my_speed_ = 0;
      }
      std::optional<std::size_t> idx;
      {
        ClaimInputs in;
        in.min_piece = ctx_.options.min_piece;
        in.block = ctx_.block;
        in.peak_speed = peak;
        in.latency_us = ctx_.latency_us.load();
        in.my_speed = my_speed_;
        in.now = SteadyClock::now();
        std::lock_guard lock(ctx_.parts_mutex);
        if (ctx_.has_error()) break;  // see give_up
        idx = claim_part(ctx_.parts, in);
      }
      if (!idx) break;
      auto served = serve(*idx);
      if (served == Served::Finished) continue;
      left_slot = served == Served::LeftSlot;
      break;
    }
    // After LeftSlot, serve has already lowered allowed_connections; doing it again would cost two
    // slots for one worker.
    if (!left_slot) {
      // A failed exchange reloads v, and the test for 0 keeps the unsigned count from wrapping.
      std::uint64_t v = ctx_.allowed_connections.load();
      while (v != 0 && !ctx_.allowed_connections.compare_exchange_weak(v, v - 1)) {
      }
    }
  }

 private:
  // Finished leads to the next claim; Ended and LeftSlot both end the worker and differ in who
  // gives up the connection slot.
  enum class Served { Finished, Ended, LeftSlot };

  bool stopped() const { return progress_.stop.load(); }
  const Mirror& mirror() const { return ctx_.mirrors[mirror_]; }
  void new_agent() { agent_.emplace(make_agent(mirror().url, mirror().options)); }

  // Leaves pos as it is, so whoever claims the part next continues where this worker stopped.
  void release(std::size_t idx) {
    std::lock_guard lock(ctx_.parts_mutex);
    ctx_.parts[idx].active = false;
  }

  // Moves to another healthy source when the current one keeps failing.
  bool fail_over() {
    auto [found, next] = mirror_failed(ctx_, mirror_, progress_);
    if (!found || next == mirror_) return false;
    mirror_ = next;
    new_agent();
    // A block hash never mixes bytes from two sources; the rest of a block begun on the old one
    // goes unhashed here.
    hash_.reset();
    return true;
  }

  // The error before the part is freed, so a worker that finds the part free also
  // finds the error (claims check it under the parts lock) and never asks again.
  Served give_up(std::size_t idx, Error e) {
    ctx_.store_error(std::move(e));
    release(idx);
    return Served::Ended;
  }

  // Keeps one part until it is complete or the worker must end. Every path out clears the part's
  // active flag, otherwise it would stay claimed with nobody fetching it.
  Served serve(std::size_t idx) {
    hash_.reset();
    std::uint32_t renewals_here = 0;
    std::uint32_t failures = 0;
    const std::uint32_t retries = ctx_.options.retries;
    while (true) {
      // Three renewals at most for one part: the check is on with 0, 1 or 2 behind it and off
      // after the third. Under a speed limit a slow connection is expected, so it stays off.
      const bool slow_checks = renewals_here <= 2 && ctx_.options.speed_limit == 0;
      std::uint64_t pos, end;
      {
        std::lock_guard lock(ctx_.parts_mutex);
        Part& p = ctx_.parts[idx];
        pos = p.pos;
        end = p.end;
        // Done also comes through here: the cycle only reports it, and this check under the lock
        // frees the part.
        if (pos >= end) {
          p.active = false;
          my_speed_ = p.speed;
          return Served::Finished;
        }
      }
      CycleEnd r = cycle(idx, pos, end, slow_checks);
      switch (r.outcome) {
        case Outcome::Done: continue;
        case Outcome::Renew:
          ++renewals_here;
          failures = 0;
          continue;
        case Outcome::Stop: release(idx); return Served::Ended;
        case Outcome::Retryable: {
          if (r.got_data) {
            // Data arrived, so the streak starts again at 1: a connection that keeps dropping but
            // moves forward does not use up its retries when more than one is allowed.
            failures = 1;
          } else {
            ++failures;
            // The first failure without data is retried on the same source; from the second on,
            // another source is tried, without a pause.
            if (failures >= 2 && fail_over()) {
              failures = 0;
              continue;
            }
          }
          // With retries at 3, the fourth failure in a row gives up.
          if (failures > retries) return give_up(idx, std::move(*r.error));
          if (!sleep_unless_stopped(retry_pause(failures), progress_.stop.token())) {
            release(idx);
            return Served::Ended;
          }
          continue;
        }
        case Outcome::Busy: {
          std::uint64_t slots = ctx_.allowed_connections.load();
          bool took = false;
          // Lowers the allowance only from 2 or more, so a busy server never makes the last
          // connection leave; that one waits and asks again below.
          while (slots >= 2) {
            if (ctx_.allowed_connections.compare_exchange_weak(slots, slots - 1)) {
              took = true;
              break;
            }
          }
          if (took) {
            progress_.server_limit_hits.fetch_add(1);
            std::lock_guard lock(ctx_.parts_mutex);
            Part& p = ctx_.parts[idx];
            p.active = false;
            // Back to the block start, so the next worker can hash the block whole.
            if (ctx_.block != 0 && p.pos % ctx_.block != 0) {
              std::uint64_t cut = p.pos % ctx_.block;
              // With blocks of 1000 and pos at 2300, cut is 300: pos returns to 2000 and the 300
              // bytes are taken off downloaded, as they will be fetched again. If the part starts
              // at 2100, nothing moves, since 2000 belongs to another part.
              if (p.pos - cut >= p.start) {
                progress_.downloaded.fetch_sub(cut);
                p.pos -= cut;
              }
            }
            return Served::LeftSlot;
          }
          // Being busy is given four times the patience of other failures; the product is taken in
          // 64 bits so that a large retries cannot overflow it.
          ++failures;
          if (static_cast<std::uint64_t>(failures) > 4ull * retries) return give_up(idx, std::move(*r.error));
          if (!sleep_unless_stopped(std::chrono::seconds(r.busy_wait_s), progress_.stop.token())) {
            release(idx);
            return Served::Ended;
          }
          continue;
        }
        case Outcome::Fatal: {
          // These two errors concern the source, so another one may still serve the part. Other
          // fatal errors, such as a failed write, end the download at once.
          if ((r.error->has_key("err.http_range") || r.error->has_key("err.changed")) && fail_over()) {
            failures = 0;
            continue;
          }
          return give_up(idx, std::move(*r.error));
        }
      }
    }
  }

  // One request and its body. pos must be below end, which serve checks; the end may be lowered
  // afterwards, and read_loop notices that.
  CycleEnd cycle(std::size_t idx, std::uint64_t pos, std::uint64_t end, bool slow_checks) {
    const auto request_start = SteadyClock::now();
    progress_.requests.fetch_add(1);
    std::unique_ptr<BodyReader> body;
    if (ftp_scheme(mirror().url)) {
      // The FTP stream is given a start but no end; read_loop stops reading at the part's end.
      auto s = open_ftp_stream(mirror().url, mirror().options, pos, progress_.stop.token());
      if (!s) {
        // A stop also makes the open fail, so it is tested before the error is taken for a network
        // failure.
        if (stopped()) return {Outcome::Stop, s.error()};
        if (s.error().has_key("err.ftp_busy")) return {Outcome::Busy, s.error(), 5};
        return {Outcome::Retryable, s.error()};
      }
      latency_sample(ctx_, idx, request_start);
      body = std::move(*s);
    } else {
      // The last byte is inclusive: for pos 0 and end 1000 the range is 0 to 999.
      auto a = http_answer(*agent_, mirror().url, mirror().options, ByteRange{pos, end - 1}, progress_.stop.token());
      if (!a) {
        if (stopped()) return {Outcome::Stop, a.error()};
        // Asking again only gets the same answer after a pause.
        return {cannot_succeed(a.error()) ? Outcome::Fatal : Outcome::Retryable, a.error()};
      }
      latency_sample(ctx_, idx, request_start);
      std::string status = std::to_string(a->status);
      if (auto wait = retry_after(a->status, a->header))
        return {Outcome::Busy, Error::keyed("err.busy", {status}), *wait};
      // Only a 206 answer is known to begin at the requested range; the body of a 200 starts at
      // byte 0 and would be written at the wrong offset.
      if (a->status != 206) return {Outcome::Fatal, Error::keyed("err.http_range", {status})};
      if (auto cr_text = a->header("content-range")) {
        if (auto cr = parse_content_range(*cr_text)) {
          // Another total means this source holds a different file, so asking it again is
          // pointless; a wrong start below counts as an ordinary failure.
          if (cr->total && *cr->total != ctx_.size)
            return {Outcome::Fatal,
                    Error::keyed("err.changed", {std::to_string(ctx_.size), std::to_string(*cr->total)})};
          if (cr->start != pos)
            return {Outcome::Retryable, Error::keyed("err.bad_range", {std::to_string(pos), std::to_string(cr->start)})};
        }
      }
      body = std::move(a->body);
    }
    progress_.active.fetch_add(1);
    CycleEnd r = read_loop(idx, *body, slow_checks);
    progress_.active.fetch_sub(1);
    return r;
  }

  // Moves bytes from the body to the writer and the block hash until the part ends. Bounds are
  // read afresh on each turn because the end can be lowered while this worker reads.
  CycleEnd read_loop(std::size_t idx, BodyReader& body, bool slow_checks) {
    auto window_start = SteadyClock::now();
    std::uint64_t window_bytes = 0;
    bool got_data = false;
    while (true) {
      if (stopped()) return {Outcome::Stop, std::nullopt, 0, got_data};
      std::uint64_t pos, end;
      {
        std::lock_guard lock(ctx_.parts_mutex);
        pos = ctx_.parts[idx].pos;
        end = ctx_.parts[idx].end;
      }
      if (end <= pos) return {Outcome::Done, std::nullopt, 0, got_data};
      // The writer lends the buffer, so the disk holds the reader back when it falls behind.
      auto lease = ctx_.writer->lend();
      auto buf = lease.data();
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end - pos, buf.size()));
      auto n = read_at_hand(body, buf.first(want));
      if (!n) {
        // A stop interrupts the read: that is a stop, not a network failure.
        if (stopped()) return {Outcome::Stop, std::nullopt, 0, got_data};
        return {Outcome::Retryable, n.error(), 0, got_data};
      }
      // The part still lacks bytes here, so an ended body is a failure and not completion.
      if (*n == 0) return {Outcome::Retryable, Error::keyed("err.closed_early"), 0, got_data};
      auto chunk = std::span<const unsigned char>(buf.data(), *n);

      std::uint64_t accepted = 0;
      {
        std::lock_guard lock(ctx_.parts_mutex);
        Part& p = ctx_.parts[idx];
        // If 500 bytes were read at pos 1000 and the end has meanwhile dropped to 1200, 200 are
        // accepted and 300 are ignored. An end at or below pos accepts none, which also keeps the
        // subtraction from wrapping.
        accepted = p.end > p.pos ? std::min<std::uint64_t>(*n, p.end - p.pos) : 0;
        // Queued under the lock before it counts, so a saved record never
        // counts a byte the writer has not been given; bytes past a lowered
        // end are left to the part that owns them now.
        if (auto w = ctx_.writer->submit(lease, p.pos, static_cast<std::size_t>(accepted)); !w)
          return {Outcome::Fatal, map_io_error(w.error()), 0, got_data};
        p.pos += accepted;
        p.bytes += accepted;
        auto now = SteadyClock::now();
        double elapsed = std::chrono::duration<double>(now - p.started).count();
        // Samples span at least 0.4 s, and each counts half: a speed of 4 MB/s followed by a
        // sample of 2 MB/s becomes 3 MB/s.
        if (elapsed >= 0.4) {
          double sample = static_cast<double>(p.bytes) / elapsed;
          p.speed = p.speed == 0 ? sample : 0.5 * p.speed + 0.5 * sample;
          p.started = now;
          p.bytes = 0;
        }
        progress_.downloaded.fetch_add(accepted);
        progress_.sampled_bytes.fetch_add(accepted);
      }
      // Must come before the lease is returned, since chunk points into the lent buffer.
      hash_accepted(pos, chunk.first(static_cast<std::size_t>(accepted)));
      lease = {};  // back to the writer before any pause
      ctx_.writer->pump();
      // Counts all bytes read, including those not accepted, as they used the network too.
      ctx_.limiter.throttle(*n, progress_.stop.token());
      maybe_save();
      window_bytes += *n;
      got_data = true;

      if (slow_checks) {
        auto now = SteadyClock::now();
        if (now - window_start >= ctx_.options.renew_period) {
          std::uint64_t left;
          {
            std::lock_guard lock(ctx_.parts_mutex);
            left = ctx_.parts[idx].left();
          }
          double secs = std::chrono::duration<double>(now - window_start).count();
          double peak = static_cast<double>(ctx_.peak_speed.load());
          // The average over the window is compared with a share of the peak: with slow_fraction
          // 0.2 and a peak of 10 MB/s, less than 2 MB/s renews. With 262144 bytes or fewer left,
          // the part keeps its connection.
          if (peak != 0 && left > 262144 && peak * ctx_.options.slow_fraction > static_cast<double>(window_bytes) / secs) {
            progress_.renewals.fetch_add(1);
            return {Outcome::Renew, std::nullopt, 0, got_data};
          }
          window_start = now;
          window_bytes = 0;
        }
      }
    }
  }

  // One read, then whatever else has already arrived, without waiting again.
  // A failure after the first read is left for the next read to report.
  static Result<std::size_t> read_at_hand(BodyReader& body, std::span<unsigned char> out) {
    auto n = body.read(out);
    if (!n || *n == 0) return n;
    std::size_t got = *n;
    while (got < out.size() && body.ready()) {
      auto more = body.read(out.subspan(got));
      if (!more || *more == 0) break;
      got += *more;
    }
    return got;
  }

  // Splits the bytes at block borders. With blocks of 1000, 300 bytes at offset 900 give 100 to
  // block 0 and 200 to block 1. The last block may be shorter: in a file of 2500 bytes, block 2 is
  // complete after 500.
  void hash_accepted(std::uint64_t offset, std::span<const unsigned char> bytes) {
    const std::uint64_t B = ctx_.block;
    if (B == 0) return;
    while (!bytes.empty()) {
      std::uint64_t b = offset / B;
      std::uint64_t o = offset % B;
      std::uint64_t block_len = std::min(B, ctx_.size - b * B);
      std::size_t stretch = static_cast<std::size_t>(std::min<std::uint64_t>(block_len - o, bytes.size()));
      // Only the exact next byte continues a hash, so a retry on the same source carries on where
      // the last request broke off.
      if (hash_ && hash_->block == b && hash_->hashed == o) {
        hash_->sha.update(bytes.first(stretch));
        hash_->hashed += stretch;
      } else if (o == 0) {
        hash_.emplace();
        hash_->block = b;
        hash_->sha.update(bytes.first(stretch));
        hash_->hashed = stretch;
      } else {
        hash_.reset();  // joined mid-block: no hash from this worker
      }
      // Only a block that this worker took in from its first to its last byte gets a recorded
      // hash.
      if (hash_ && hash_->hashed == block_len) {
        auto digest = hash_->sha.finish();
        std::string hex = hex_lower(digest);
        {
          std::lock_guard lock(ctx_.hashes_mutex);
          if (b < ctx_.hashes.size()) ctx_.hashes[b] = std::move(hex);
        }
        hash_.reset();
      }
      bytes = bytes.subspan(stretch);
      offset += stretch;
    }
  }

  // At most once a second while bytes arrive, the record is handed to the saver.
  void maybe_save() {
    {
      std::lock_guard lock(ctx_.last_save_mutex);
      auto now = SteadyClock::now();
      if (now - ctx_.last_save <= 1s) return;
      // Set under the lock, so of several workers arriving together just one goes on to call
      // save_soon, which then runs without the lock.
      ctx_.last_save = now;
    }
    if (ctx_.save_soon) ctx_.save_soon();
  }

  DownloadContext& ctx_;
  Progress& progress_;
  std::size_t mirror_ = 0;
  // Empty until run makes the first one; replacing it drops the old agent and its connection.
  std::optional<HttpAgent> agent_;
  double my_speed_ = 0;
  // Empty while the current position is inside a block whose start this worker did not see.
  std::optional<HashState> hash_;
};

}  // namespace

// The cap on the shift holds the pause at 8 s however long the streak: 500 ms shifted by 4 is 8000
// ms.
std::chrono::milliseconds retry_pause(std::uint32_t failures) {
  return std::chrono::milliseconds(500ll << std::min<std::uint32_t>(failures, 4));
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  // A value with control characters other than tab, or with bytes beyond ASCII, is left out of the
  // check altogether.
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  value = trim_unicode_space(value);
  if (!value.starts_with("bytes")) return std::nullopt;
  value = trim_unicode_space(value.substr(5));
  auto slash = value.find('/');
  std::string_view range = value.substr(0, slash);
  // For "bytes 100-199/5000" the start is 100 and the total 5000; the 199 is not looked at.
  // Without a slash the total is parsed from empty text.
  std::string_view total = slash == std::string_view::npos ? std::string_view() : value.substr(slash + 1);
  auto start = parse_plain_u64(range.substr(0, range.find('-')));
  if (!start) return std::nullopt;
  ContentRange cr;
  cr.start = *start;
  cr.total = parse_plain_u64(total);
  return cr;
}

// Under a speed limit small steps keep the pace even.
std::size_t range_read_size(const DownloadOptions& options) { return options.speed_limit == 0 ? GATHER : CHUNK; }

void range_worker(DownloadContext& ctx, Progress& progress) { Worker(ctx, progress).run(); }

// An exception leaving a thread's function would end the whole process; stored as an error, it
// makes the other workers stop at their next check in run.
void range_worker_thread(DownloadContext& ctx, Progress& progress) {
  try {
    range_worker(ctx, progress);
  } catch (...) {
    ctx.store_error(Error::keyed("err.worker_crash"));
  }
}

}  // namespace kvd
