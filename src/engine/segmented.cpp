#include "engine/segmented.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/ftp_scheme.h"
#include "base/latest_saver.h"
#include "base/sha256.h"
#include "base/writeback.h"
#include "download/finish.h"
#include "download/limiter.h"
#include "engine/context.h"
#include "engine/mirrors.h"
#include "engine/resume.h"
#include "engine/source.h"
#include "engine/verify.h"
#include "engine/worker.h"
#include "engine/writer.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;

// How often the whole-file hash looks for more of the file's start while a pass runs.
constexpr auto TAKE_IN_PERIOD = 50ms;

Status single_stream(const std::string& url, const std::filesystem::path& part, const std::filesystem::path& dest,
                     const DownloadOptions& options, Progress& progress, const ProbeInfo& probe) {
  // The body's connection watches the stop: a blocked read ends as soon as it is requested.
  std::unique_ptr<BodyReader> body;
  if (ftp_scheme(url)) {
    auto s = open_ftp_stream(url, options, 0, progress.stop.token());
    if (!s) return fail(progress.stop.load() ? Error::cancelled() : s.error());
    body = std::move(*s);
  } else {
    auto agent = make_agent(url, options);
    auto a = http_answer(agent, url, options, std::nullopt, progress.stop.token());
    if (!a) return fail(progress.stop.load() ? Error::cancelled() : a.error());
    if (a->status < 200 || a->status > 299) return fail_key("err.http", {std::to_string(a->status)});
    body = std::move(a->body);
  }
  progress.total.store(probe.size.value_or(0));
  if (probe.size)
    if (auto st = check_free_space(part, *probe.size); !st) return st;
  auto file = File::open(part, File::Mode::CreateTruncate);
  if (!file) return fail(map_io_error(file.error()));

  SpeedLimiter limiter(options.speed_limit);
  std::vector<unsigned char> buf(65536);
  Writeback writeback(file->fd());
  progress.active.store(1);
  struct ActiveReset {
    Progress& p;
    ~ActiveReset() { p.active.store(0); }
  } reset{progress};
  while (true) {
    if (progress.stop.load()) return fail(Error::cancelled());
    auto n = body->read(buf);
    if (!n) {
      if (progress.stop.load()) return fail(Error::cancelled());
      return fail(n.error());
    }
    if (*n == 0) break;
    if (auto w = file->write_all(std::span(buf.data(), *n)); !w) return fail(map_io_error(w.error()));
    progress.downloaded.fetch_add(*n);
    progress.sampled_bytes.fetch_add(*n);
    limiter.throttle(*n, progress.stop.token());
  }
  if (auto st = file->sync(); !st) return fail(map_io_error(st.error()));
  if (probe.size) {
    auto len = file->size();
    if (!len) return fail(map_io_error(len.error()));
    if (*len != *probe.size) return fail_key("err.size_mismatch");
  }
  if (auto st = file->close(); !st) return fail(map_io_error(st.error()));
  return finish_download(part, dest, options, std::nullopt);
}

class SegmentedRun {
 public:
  SegmentedRun(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
               Progress& progress, const ProbeInfo& probe)
      : url_(url),
        dest_(dest),
        options_(options),
        progress_(progress),
        part_path_(path_with_suffix(dest, ".part")),
        state_path_(path_with_suffix(dest, ".part.kvd")),
        ctx_(url, options, *probe.size, block_size_for(*probe.size), state_path_, probe.etag) {}

  Status run() {
    const std::uint64_t N = ctx_.size;
    const std::uint64_t B = ctx_.block;
    progress_.total.store(N);

    std::optional<ResumePlan> plan;
    if (auto text = read_file(state_path_)) {
      if (auto st = state_from_json(*text); st && state_fits(*st, N, ctx_.etag, url_, options_.relinked)) {
        std::error_code ec;
        auto len = std::filesystem::file_size(part_path_, ec);
        if (!ec && len == N) plan = plan_resume(*st, N, B);
      }
    }
    auto file = File::open(part_path_, File::Mode::ReadWrite);
    if (!file) return fail(map_io_error(file.error()));
    ctx_.file = std::move(*file);
    std::vector<OffsetRange> work;
    if (plan) {
      work = std::move(plan->work);
      ctx_.hashes = std::move(plan->hashes);
    } else {
      // Emptied first so no old byte survives, then extended sparse.
      if (auto st = ctx_.file.resize(0); !st) return fail(map_io_error(st.error()));
      if (auto st = ctx_.file.resize(N); !st) return fail(map_io_error(st.error()));
      ctx_.hashes.assign(block_count(N, B), std::string());
      work = initial_split(N, B, options_.connections, options_.min_piece);
    }
    const std::uint64_t R = total_length(work);
    if (auto st = check_free_space(part_path_, R); !st) return st;
    progress_.downloaded.store(N > R ? N - R : 0);

    build_mirror_list(ctx_, url_, options_, progress_.stop.token());
    progress_.mirrors.store(ctx_.mirrors.size());

    auto now = SteadyClock::now();
    for (const auto& r : work) ctx_.parts.push_back(Part::fresh(r, now));
    ctx_.last_save = now;

    int repairs = 0;
    while (true) {
      pass();
      auto remaining = collect_remaining(ctx_);
      IoStatus saved;
      if (!remaining.empty()) {
        settle_saver();
        saved = save_state(ctx_);
      }
      {
        std::lock_guard lock(ctx_.first_error_mutex);
        if (ctx_.first_error) return fail(std::move(*ctx_.first_error));
      }
      if (progress_.stop.load() || !remaining.empty()) {
        if (!saved) return fail_key("err.state_save", {os_error_text(saved.error().value())});
        return fail(Error::cancelled());
      }
      bool any_hash = false;
      {
        std::lock_guard lock(ctx_.hashes_mutex);
        for (const auto& h : ctx_.hashes) any_hash |= !h.empty();
      }
      // The flush waits on the disk while the check reads the page cache, so
      // the two run side by side. Only data on disk is recorded as complete.
      IoStatus flushed;
      std::optional<Result<BlockCheck>> checked;
      {
        std::jthread flusher([&] {
          settle_saver();
          flushed = ctx_.file.sync();
          if (flushed) (void)save_state(ctx_);
        });
        if (options_.sha256 || any_hash) checked = verify();
      }
      if (!flushed) return fail(map_io_error(flushed.error()));

      std::optional<std::string> whole;
      if (checked) {
        if (!*checked) return fail(checked->error());
        const auto& bad = (*checked)->bad;
        if (!bad.empty()) {
          if (repairs == 2)
            return fail_key("err.disk_corrupt", {std::to_string(bad.size()), part_path_.string()});
          ++repairs;
          progress_.repaired.fetch_add(bad.size());
          {
            std::lock_guard lock(ctx_.hashes_mutex);
            for (auto i : bad) ctx_.hashes[i].clear();
          }
          auto ranges = repair_ranges(bad, B, N);
          progress_.downloaded.fetch_sub(std::min(progress_.downloaded.load(), total_length(ranges)));
          {
            std::lock_guard lock(ctx_.parts_mutex);
            ctx_.parts.clear();
            auto t = SteadyClock::now();
            for (const auto& r : ranges) ctx_.parts.push_back(Part::fresh(r, t));
          }
          (void)save_state(ctx_);
          continue;
        }
        whole = std::move((*checked)->file_hash);
      }
      if (whole) progress_.set_file_hash(*whole);
      (void)ctx_.file.close();
      if (auto st = finish_download(part_path_, dest_, options_, whole); !st) return st;
      std::error_code ec;
      std::filesystem::remove(state_path_, ec);
      return {};
    }
  }

 private:
  void pass() {
    std::jthread monitor([&](std::stop_token done) {
      try {
        speed_monitor(progress_, done, ctx_);
      } catch (...) {
      }
    });
    const std::size_t max_conn = std::max<std::size_t>(1, options_.connections);
    const bool automatic = options_.auto_connections && options_.speed_limit == 0 && options_.connections >= 3;
    std::size_t w = automatic ? 2 : max_conn;
    ctx_.allowed_connections.store(w);
    progress_.connections.store(w);

    Writeback writeback(ctx_.file.fd());
    FileWriter writer(ctx_.file, writer_buffer_size(range_read_size(options_), max_conn));
    ctx_.writer = &writer;
    std::vector<std::jthread> workers;
    Ended ended;
    auto start_worker = [&] {
      workers.emplace_back([this, &ended] {
        range_worker_thread(ctx_, progress_);
        std::lock_guard lock(ended.mutex);
        ++ended.count;
        ended.changed.notify_all();
      });
    };
    {
      std::lock_guard lock(saver_at_writer_);
      writer_open_ = true;
    }
    ctx_.save_soon = [this] { saver_.offer([this] { save_during_pass(); }); };
    for (std::size_t i = 0; i < w; ++i) start_worker();
    std::jthread taker([this, &writer](std::stop_token done) { take_in_while(done, writer); });
    if (automatic) grow(workers, ended, start_worker, max_conn);
    for (auto& t : workers) t.join();
    ctx_.save_soon = nullptr;
    taker.request_stop();
    taker.join();
    // A save that is past the writer may still wait for the disk: the pass
    // ends without it, and the next save waits for it (settle_saver).
    {
      std::lock_guard lock(saver_at_writer_);
      writer_open_ = false;
    }
    auto written = writer.finish();
    ctx_.writer = nullptr;
    if (!written) {
      ctx_.store_error(map_io_error(written.error()));
      // Counted as done but never written: back into the work list, so the
      // record keeps them to fetch.
      std::lock_guard lock(ctx_.parts_mutex);
      auto now = SteadyClock::now();
      for (const auto& r : writer.lost()) ctx_.parts.push_back(Part::fresh(r, now));
    }
    monitor.request_stop();
    monitor.join();

    std::lock_guard parts_lock(ctx_.parts_mutex);
    std::vector<PartSnapshot> snap;
    for (const auto& p : ctx_.parts) snap.push_back({p.start, p.pos, p.end, false});
    progress_.set_parts(std::move(snap));
  }

  // Feeds the whole-file hash with the file's complete start while the workers
  // run. Bytes count as complete once no part needs them and the writer has
  // written everything queued when that was seen.
  void take_in_while(std::stop_token done, const FileWriter& writer) {
    struct Seen {
      std::uint64_t complete, mark;
    };
    std::optional<Seen> pending;
    std::uint64_t ready = 0;
    while (!done.stop_requested()) {
      if (pending && writer.written(pending->mark)) {
        ready = pending->complete;
        pending.reset();
      }
      if (!pending) {
        Seen now;
        {
          // Parts move under this lock, and every byte they count was queued before.
          std::lock_guard lock(ctx_.parts_mutex);
          now = {complete_start(ctx_.parts, ctx_.size), writer.mark()};
        }
        if (writer.written(now.mark))
          ready = now.complete;
        else
          pending = now;
      }
      check_.take_in(ctx_.file, ready, done);
      sleep_unless_stopped(TAKE_IN_PERIOD, done);
    }
  }

  // The record's save during a pass, on the saver's thread: a save waits for the
  // disk (the file system may flush the data file first), and a worker that saved
  // would leave its connection unread all that time.
  void save_during_pass() {
    IoResult<std::string> text;
    {
      std::lock_guard lock(saver_at_writer_);
      if (!writer_open_) return;
      text = state_text(ctx_);
    }
    if (text) (void)write_atomic(ctx_.state_path, *text);
  }

  // Every save of the record after a pass comes after the pass's own.
  void settle_saver() { saver_.settle(); }

  // Workers of a pass that have ended, so the grower wakes when the last one does.
  struct Ended {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::size_t count = 0;
  };

  template <class Start>
  void grow(std::vector<std::jthread>& workers, Ended& ended, Start& start, std::size_t max_conn) {
    auto ref_time = SteadyClock::now();
    std::uint64_t ref_bytes = progress_.sampled_bytes.load();
    double previous = 0;
    std::size_t window = 0;
    const std::stop_token stop = progress_.stop.token();
    while (workers.size() < max_conn) {
      {
        std::unique_lock lock(ended.mutex);
        bool all_ended = ended.changed.wait_for(lock, stop, 1s, [&] { return ended.count == workers.size(); });
        if (all_ended || stop.stop_requested()) return;
      }
      auto now = SteadyClock::now();
      double elapsed = std::max(0.001, std::chrono::duration<double>(now - ref_time).count());
      std::uint64_t bytes = progress_.sampled_bytes.load();
      double growth = bytes > ref_bytes ? static_cast<double>(bytes - ref_bytes) : 0.0;
      ref_time = now;
      ref_bytes = bytes;
      if (window++ % 2 == 0) continue;  // settling window: only renew the references
      double speed = growth / elapsed;
      if (previous > 0 && speed < 1.1 * previous) return;
      if (progress_.server_limit_hits.load() != 0) return;
      if (ctx_.allowed_connections.load() < workers.size()) return;
      if (total_length(collect_remaining(ctx_)) < 2 * std::max<std::uint64_t>(1, options_.min_piece)) return;
      ctx_.allowed_connections.fetch_add(1);
      progress_.connections.fetch_add(1);
      start();
      previous = speed;
    }
  }

  Result<BlockCheck> verify() {
    std::vector<std::string> hashes;
    {
      std::lock_guard lock(ctx_.hashes_mutex);
      hashes = ctx_.hashes;
    }
    progress_.verified.store(0);
    progress_.verifying.store(true);
    struct Reset {
      Progress& p;
      ~Reset() { p.verifying.store(false); }
    } reset{progress_};
    auto f = File::open(part_path_, File::Mode::Read);
    if (!f) return fail(map_io_error(f.error()));
    return check_.finish(*f, hashes, progress_);
  }

  const std::string& url_;
  const std::filesystem::path dest_;
  const DownloadOptions& options_;
  Progress& progress_;
  const std::filesystem::path part_path_;
  const std::filesystem::path state_path_;
  DownloadContext ctx_;
  FileCheck check_{ctx_.size, ctx_.block};
  std::mutex saver_at_writer_;  // held while the saver uses the pass's writer
  bool writer_open_ = false;    // under saver_at_writer_: a pass's writer takes saves
  LatestSaver saver_;           // ends before the context its saves use
};

}  // namespace

Status download_segmented(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                          Progress& progress, const ProbeInfo& probe) {
  if (auto made = make_folder_of(dest); !made) return made;
  const auto part = path_with_suffix(dest, ".part");
  // The stop flag is the caller's: a stop pressed before we start must hold.
  // The count is the caller's too until the resume file has been read: a caller
  // that seeded it with what is already on disk must not see 0 meanwhile.
  if (probe.size && probe.resumable) {
    if (*probe.size == 0) {
      progress.downloaded.store(0);
      auto f = File::open(part, File::Mode::CreateTruncate);
      if (!f) return fail(map_io_error(f.error()));
      if (auto st = f->close(); !st) return fail(map_io_error(st.error()));
      return finish_download(part, dest, options, std::nullopt);
    }
    return SegmentedRun(url, dest, options, progress, probe).run();
  }
  progress.downloaded.store(0);
  return single_stream(url, part, dest, options, progress, probe);
}

}  // namespace kvd
