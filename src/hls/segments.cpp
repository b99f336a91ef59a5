#include "hls/segments.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "base/address.h"
#include "base/files.h"
#include "base/latest_saver.h"
#include "base/writeback.h"
#include "hls/state.h"

namespace kvd::hls {

namespace {

bool is_success(const ItemResult& r) { return !std::holds_alternative<Error>(r); }

// The first stored failure that is not a cancellation, else a cancellation.
Error first_real_error(const std::map<std::size_t, ItemResult>& results) {
  for (const auto& [idx, r] : results)
    if (auto e = std::get_if<Error>(&r); e && !e->is_cancelled()) return *e;
  return Error::cancelled();
}

// Collects an item's plaintext, or writes it straight to the data file once the
// writer waits for exactly this item: the item the writer needs is never held whole.
// Collected bytes count against the run's memory bound; past it the item goes on in
// a scratch file.
class ItemSink final : public PlainSink {
 public:
  ItemSink(SegmentRun& run, std::size_t idx, std::optional<CbcDecryptor>& decryptor)
      : PlainSink(decryptor), run_(run), idx_(idx) {}
  ~ItemSink() override { uncount(); }
  ItemSink(const ItemSink&) = delete;
  ItemSink& operator=(const ItemSink&) = delete;

  ItemResult take() {
    if (streaming_) return Streamed{length_};
    if (scratch_) return Spilled{std::move(*scratch_), length_};
    counted_ = 0;  // the stored result carries the count until the writer takes it
    return std::move(held_);
  }

 private:
  void reset() override {
    uncount();
    held_ = {};
    scratch_.reset();
    length_ = 0;
  }

  // Less held may let a worker waiting on the memory bound start: it is woken, not polled.
  void uncount() {
    if (counted_ == 0) return;
    run_.buffered.fetch_sub(std::exchange(counted_, 0));
    { std::lock_guard lock(run_.mutex); }  // a worker between its check and its wait gets the news
    run_.changed.notify_all();
  }

  Status emit(std::span<const std::uint8_t> bytes) override {
    if (!streaming_ && !scratch_) {
      std::lock_guard lock(run_.mutex);
      if (run_.written == idx_) {
        streaming_ = true;
        offset_ = run_.write_offset;
      }
    }
    if (scratch_) return to_scratch(bytes);
    if (!streaming_) {
      if (run_.buffered.load() + bytes.size() > HOLD_BACK_BYTES) return spill(bytes);
      held_.append(bytes);
      run_.buffered.fetch_add(bytes.size());
      counted_ += bytes.size();
      return {};
    }
    if (held_.length > 0) {
      // Stream from the first byte: whatever was collected goes first.
      Held head = std::exchange(held_, {});
      length_ = 0;
      for (const auto& piece : head.pieces)
        if (auto st = put(piece); !st) return st;
      uncount();
    }
    return put(bytes);
  }

  // From here on the item is kept on the disk: what was collected first, then the rest.
  Status spill(std::span<const std::uint8_t> bytes) {
    auto file = File::anonymous(run_.scratch_folder);
    if (!file) return fail(map_io_error(file.error()));
    scratch_ = std::move(*file);
    Held head = std::exchange(held_, {});
    length_ = 0;
    for (const auto& piece : head.pieces)
      if (auto st = to_scratch(piece); !st) return st;
    uncount();
    return to_scratch(bytes);
  }

  Status to_scratch(std::span<const std::uint8_t> bytes) {
    if (auto st = scratch_->write_all(bytes); !st) return fail(map_io_error(st.error()));
    length_ += bytes.size();
    return {};
  }

  Status put(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    if (auto st = run_.data->write_at(offset_ + length_, bytes); !st) return fail(map_io_error(st.error()));
    length_ += bytes.size();
    return {};
  }

  SegmentRun& run_;
  std::size_t idx_;
  Held held_;
  std::uint64_t counted_ = 0;  // bytes of held_ in the run's memory count
  std::optional<File> scratch_;
  bool streaming_ = false;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;  // bytes of this attempt in the file or the buffer
};

ItemResult fetch_item(SegmentRun& run, std::size_t idx, const SegmentFetcher& fetcher, KeyCache& keys) {
  const Segment& item = *run.items[idx];
  std::optional<CbcDecryptor> decryptor;
  if (item.key) {
    // The key comes first so that the body can be decrypted while it arrives.
    auto key = segment_key(fetcher, keys, *item.key);
    if (!key) return key.error();
    decryptor.emplace(*key, item.key->iv ? *item.key->iv : sequence_iv(item.sequence));
  }
  ItemSink sink(run, idx, decryptor);
  if (auto st = fetch_segment_into(fetcher, item.url, item.range, SEGMENT_CAP, sink); !st) return st.error();
  if (auto st = sink.finish(); !st) return st.error();
  return sink.take();
}

// A spilled item into the data file at `offset`, a piece at a time.
Status copy_scratch(const Spilled& item, const File& data, std::uint64_t offset) {
  std::vector<unsigned char> piece(1 << 20);
  for (std::uint64_t at = 0; at < item.length;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), item.length - at));
    std::span<unsigned char> chunk(piece.data(), n);
    if (auto st = item.file.read_exact_at(at, chunk); !st) return fail(map_io_error(st.error()));
    if (auto st = data.write_at(offset + at, chunk); !st) return fail(map_io_error(st.error()));
    at += n;
  }
  return {};
}

// Saves the resume record off the writer's thread, so writing goes on while a save
// waits for the disk. The data file is flushed first and the record is the state
// taken before that flush: it never counts bytes that are not on the disk. A failed
// flush halts the run, which ends with that error.
class RecordSaves {
 public:
  RecordSaves(const File& data, const std::filesystem::path& state_path, std::stop_source halt)
      : data_(data), state_path_(state_path), halt_(std::move(halt)) {}

  void offer(const State& state) {
    saver_.offer([this, state] {
      if (failure()) return;
      if (auto st = data_.sync(); !st) {
        {
          std::lock_guard lock(mutex_);
          failed_ = st.error();
        }
        halt_.request_stop();
        return;
      }
      write_hls_state(state_path_, state);
    });
  }

  std::optional<std::error_code> failure() {
    std::lock_guard lock(mutex_);
    return failed_;
  }

  // The run's own last save comes after every save offered.
  void settle() { saver_.settle(); }

 private:
  const File& data_;
  const std::filesystem::path& state_path_;
  std::stop_source halt_;
  std::mutex mutex_;
  std::optional<std::error_code> failed_;  // under mutex_
  LatestSaver saver_;                      // last: its saves use the members above
};

void store(SegmentRun& run, std::size_t idx, ItemResult result) {
  {
    std::lock_guard lock(run.mutex);
    run.results.insert_or_assign(idx, std::move(result));
  }
  run.changed.notify_all();
}

}  // namespace

void Held::append(std::span<const std::uint8_t> bytes) {
  length += bytes.size();
  while (!bytes.empty()) {
    if (pieces.empty() || pieces.back().size() == PIECE) pieces.emplace_back().reserve(PIECE);
    auto& last = pieces.back();
    std::size_t n = std::min(bytes.size(), PIECE - last.size());
    last.insert(last.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
  }
}

std::size_t worker_count(std::size_t connections, std::size_t pending) {
  if (connections == 0) return 1;
  return std::min({connections, std::max<std::size_t>(pending, 1), MAX_WORKERS});
}

std::uint64_t size_estimate(std::uint64_t bytes, std::uint64_t done, std::uint64_t count, std::uint64_t estimate) {
  if (done == 0) return std::max(bytes, estimate);
  return std::max(bytes, (bytes / done) * count);
}

Result<AesKey> segment_key(const SegmentFetcher& fetcher, KeyCache& keys, const SegmentKey& key) {
  {
    std::lock_guard lock(keys.mutex);
    if (auto it = keys.keys.find(key.uri); it != keys.keys.end()) return it->second;
  }
  auto body = fetch_segment(fetcher, key.uri, std::nullopt, KEY_CAP);
  if (!body) return fail(body.error());
  if (body->size() != 16) return fail_key("err.hls_decrypt");
  AesKey k;
  std::copy(body->begin(), body->end(), k.begin());
  std::lock_guard lock(keys.mutex);
  keys.keys.insert_or_assign(key.uri, k);
  return k;
}

void hls_segment_worker(SegmentRun& run, const SegmentFetcher& fetcher, KeyCache& keys, Progress& progress) {
  while (true) {
    const std::size_t idx = run.next.fetch_add(1);
    if (idx >= run.items.size()) return;
    {
      std::unique_lock lock(run.mutex);
      run.changed.wait(lock, run.halt.get_token(), [&] {
        return idx < run.written + 2 * run.workers && (idx <= run.written || run.buffered.load() <= HOLD_BACK_BYTES);
      });
    }
    progress.active.fetch_add(1);
    ItemResult result = Error::cancelled();
    if (!run.halt.stop_requested()) {
      try {
        result = fetch_item(run, idx, fetcher, keys);
      } catch (...) {
        // Never leave the writer waiting for an index nobody will fill.
        progress.active.fetch_sub(1);
        run.halt.request_stop();
        store(run, idx, Error::keyed("err.hls_bad", {"panic"}));
        throw;
      }
    }
    progress.active.fetch_sub(1);
    const bool ok = is_success(result);
    store(run, idx, std::move(result));
    if (!ok) {
      run.halt.request_stop();
      return;
    }
  }
}

Result<std::uint64_t> download_segments(std::string_view url, const MediaPlaylist& playlist,
                                        const std::filesystem::path& data_path,
                                        const std::filesystem::path& state_path, const DownloadOptions& options,
                                        Progress& progress, ProgressBase totals) {
  std::vector<const Segment*> all;
  if (playlist.map) all.push_back(&*playlist.map);
  for (const auto& s : playlist.segments) all.push_back(&s);
  const std::uint64_t count = all.size();

  // The resume file is readable by others: it keeps the address without its password.
  // Files written before that kept the address as passed; they still resume.
  State state{address_without_password(url), segment_signature(playlist), 0, 0};
  if (auto saved = read_hls_state(state_path); saved && (saved->url == state.url || saved->url == url) &&
                                               saved->sig == state.sig && saved->done <= count) {
    std::error_code ec;
    auto size = std::filesystem::file_size(data_path, ec);
    if (!ec && size >= saved->bytes) {
      state.done = saved->done;
      state.bytes = saved->bytes;
    }
  }

  auto file = File::open(data_path, File::Mode::ReadWrite);
  if (!file) return fail(map_io_error(file.error()));
  if (auto st = file->resize(state.bytes); !st) return fail(map_io_error(st.error()));
  Writeback writeback(file->fd());

  SegmentRun run;
  run.items.assign(all.begin() + static_cast<std::ptrdiff_t>(state.done), all.end());
  run.write_offset = state.bytes;
  run.data = &*file;
  run.scratch_folder = data_path.parent_path();

  auto publish = [&] {
    progress.downloaded.store(totals.before + state.bytes);
    std::uint64_t e = size_estimate(state.bytes, state.done, count, totals.estimate);
    progress.total.store(e == 0 ? 0 : e + totals.before + totals.after);
  };
  publish();
  run.workers = worker_count(options.connections, run.items.size());
  progress.connections.store(run.workers);

  SpeedLimiter limiter(options.speed_limit);
  // The run halts on the download's stop as on its own first failure.
  std::stop_callback follow_stop(progress.stop.token(), [&run] { run.halt.request_stop(); });
  SegmentFetcher fetcher = make_fetcher(url, options, progress, limiter, run.halt.get_token());
  KeyCache keys;

  std::exception_ptr crash;
  std::mutex crash_mutex;
  std::vector<std::thread> threads;
  threads.reserve(run.workers);
  for (std::size_t i = 0; i < run.workers; ++i) {
    threads.emplace_back([&] {
      try {
        hls_segment_worker(run, fetcher, keys, progress);
      } catch (...) {
        std::lock_guard lock(crash_mutex);
        if (!crash) crash = std::current_exception();
      }
    });
  }

  RecordSaves saves(*file, state_path, run.halt);
  auto end_writer = [&](Error e) -> Status {
    run.halt.request_stop();
    // A failed flush is why the run halted: the items cancelled after it are not.
    if (auto flush = saves.failure()) return fail(map_io_error(*flush));
    return fail(std::move(e));
  };

  Status outcome = [&]() -> Status {
    for (std::size_t j = 0; j < run.items.size(); ++j) {
      if (auto flush = saves.failure()) return end_writer(map_io_error(*flush));
      ItemResult result;
      {
        std::unique_lock lock(run.mutex);
        while (true) {
          if (auto it = run.results.find(j); it != run.results.end()) {
            result = std::move(it->second);
            run.results.erase(it);
            break;
          }
          if (run.halt.stop_requested() &&
              std::any_of(run.results.begin(), run.results.end(), [](auto& e) { return !is_success(e.second); })) {
            Error e = first_real_error(run.results);
            run.results.clear();
            lock.unlock();
            return end_writer(std::move(e));
          }
          // Once halted, every worker still running stores a result soon: wait for it.
          if (run.halt.stop_requested())
            run.changed.wait(lock);
          else
            run.changed.wait(lock, run.halt.get_token(), [&] { return run.results.contains(j); });
        }
      }
      if (auto e = std::get_if<Error>(&result)) {
        Error err = *e;
        if (err.is_cancelled() && !progress.stopped()) {
          std::lock_guard lock(run.mutex);
          err = first_real_error(run.results);
        }
        return end_writer(std::move(err));
      }
      std::uint64_t length = 0;
      if (auto held = std::get_if<Held>(&result)) {
        length = held->length;
        run.buffered.fetch_sub(length);
        std::uint64_t at = state.bytes;
        for (const auto& piece : held->pieces) {
          if (auto st = file->write_at(at, piece); !st) return end_writer(map_io_error(st.error()));
          at += piece.size();
        }
      } else if (auto spilled = std::get_if<Spilled>(&result)) {
        length = spilled->length;
        if (auto st = copy_scratch(*spilled, *file, state.bytes); !st) return end_writer(std::move(st.error()));
      } else {
        length = std::get<Streamed>(result).length;
      }
      state.bytes += length;
      state.done += 1;
      publish();
      {
        std::lock_guard lock(run.mutex);
        run.written = j + 1;
        run.write_offset = state.bytes;
      }
      run.changed.notify_all();
      if (state.done % 8 == 0) saves.offer(state);
    }
    return {};
  }();

  for (auto& t : threads) t.join();
  saves.settle();
  if (crash) {
    (void)file->close();
    std::rethrow_exception(crash);
  }
  // A retried or stopped item may have left bytes past the last whole item.
  if (auto st = file->resize(state.bytes); !st) return fail(map_io_error(st.error()));
  if (auto st = file->sync(); !st) {
    (void)file->close();
    return fail(map_io_error(st.error()));
  }
  (void)file->close();
  write_hls_state(state_path, state);
  if (!outcome) return fail(outcome.error());
  return state.bytes;
}

}  // namespace kvd::hls
