/*
 * Records a live playlist by appending each new segment to one data file, then refreshing the
 * playlist and repeating. The running byte count marks the end of the good data: an item moves it
 * only after it has arrived and decrypted whole, and the file is cut to it at the end. A stop, the
 * end of the stream or repeated refresh failures lead to finishing what was recorded, while other
 * errors leave the data file for a later run to extend.
 */
#include <algorithm>
#include <map>
#include <thread>

#include "base/files.h"
#include "base/writeback.h"
#include "download/limiter.h"
#include "hls/crypto.h"
#include "hls/download.h"
#include "hls/fetch.h"
#include "hls/finish.h"
#include "net/agent.h"
#include "net/fetch.h"

namespace kvd::hls {

namespace fs = std::filesystem;

namespace {

constexpr int MAX_FAILED_REFRESHES = 6;

// Appends one item at the end of the recording as it arrives; a retry starts
// over at the same place, and the caller cuts off what a failed item left.
class AppendSink final : public PlainSink {
 public:
  AppendSink(const File& file, std::uint64_t offset, std::optional<CbcDecryptor>& decryptor)
      : PlainSink(decryptor), file_(file), offset_(offset) {}
  std::uint64_t length() const { return length_; }

 private:
  // Back to the item's start: if 300 bytes were written from offset 1000, the next attempt writes
  // from 1000 again.
  void reset() override { length_ = 0; }
  Status emit(std::span<const std::uint8_t> bytes) override {
    if (auto st = file_.write_at(offset_ + length_, bytes); !st) return fail(map_io_error(st.error()));
    length_ += bytes.size();
    return {};
  }
  const File& file_;
  std::uint64_t offset_;
  std::uint64_t length_ = 0;
};

enum class End { Normal, Failed };

}  // namespace

std::chrono::milliseconds live_interval(const MediaPlaylist& playlist, const LiveTiming& timing) {
  // An empty playlist divides by one instead of zero. Otherwise this is the mean segment length: 6
  // segments over 36 s give 6000 ms, within the default limits of 1000 and 10000.
  double n = playlist.segments.empty() ? 1.0 : static_cast<double>(playlist.segments.size());
  double seconds = playlist.duration / n;
  if (!(seconds >= 0)) seconds = 0;  // NaN
  auto ms = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, 1e7) * 1000.0));
  return std::clamp(ms, timing.min_wait, timing.max_wait);
}

Status record_live_hls(std::string_view url, const fs::path& dest, const DownloadOptions& options,
                       Progress& progress, const HlsSource& source, const LiveTiming& timing) {
  const fs::path data_path = path_with_suffix(dest, ".part");
  auto file = File::open(data_path, File::Mode::ReadWrite);
  if (!file) return fail(map_io_error(file.error()));
  auto size = file->size();
  if (!size) return fail(map_io_error(size.error()));
  std::uint64_t count = *size;
  progress.downloaded.store(count);
  progress.total.store(0);
  progress.connections.store(1);
  Writeback writeback(file->fd());

  SpeedLimiter limiter(options.speed_limit);
  SegmentFetcher fetcher = make_fetcher(url, options, progress, limiter, progress.stop.token());
  // The agent of the recording is made for the playlist's address.
  fetcher.agent = make_agent(source.url, options);
  progress.active.store(1);

  std::map<std::string, AesKey, std::less<>> keys;
  // A file that already holds bytes has its initialisation section, so it is not written again.
  // The second flag says whether "last" means anything yet; without it a segment numbered 0 would
  // be skipped at the start, as 0 <= 0.
  bool init = count != 0, taken = false;
  std::uint64_t last = 0;
  int failures = 0;
  MediaPlaylist playlist = source.playlist;
  const bool is_ts = !source.playlist.map;

  // Fetches one item onto the end of the recording.
  auto record = [&](const Segment& item, std::uint64_t cap) -> Status {
    std::optional<CbcDecryptor> decryptor;
    if (item.key) {
      auto it = keys.find(item.key->uri);
      // Keys are kept by address for the whole recording, so segments that share a key cost one
      // request for it.
      if (it == keys.end()) {
        auto body = fetch_segment(fetcher, item.key->uri, std::nullopt, KEY_CAP);
        if (!body) return fail(body.error());
        if (body->size() != 16) return fail_key("err.hls_decrypt");
        AesKey k;
        std::copy(body->begin(), body->end(), k.begin());
        it = keys.insert_or_assign(item.key->uri, k).first;
      }
      // Without an IV of its own, an item takes one derived from its sequence number, as HLS
      // defines.
      decryptor.emplace(it->second, item.key->iv ? *item.key->iv : sequence_iv(item.sequence));
    }
    AppendSink sink(*file, count, decryptor);
    auto st = fetch_segment_into(fetcher, item.url, item.range, cap, sink);
    if (st) st = sink.finish();
    if (!st) return st;
    // Reached only after the padding check. A failed item leaves the count alone, so the next item
    // overwrites its bytes.
    count += sink.length();
    progress.downloaded.store(count);
    return {};
  };

  Status failure;
  End end = [&] {
    while (true) {
      if (!init && playlist.map) {
        if (auto st = record(*playlist.map, LIVE_MAP_CAP); !st) {
          if (st.error().is_cancelled()) return End::Normal;
          failure = st;
          return End::Failed;
        }
        init = true;
      }
      for (const auto& seg : playlist.segments) {
        // Refreshed playlists overlap: with 41 taken, a list of 40 to 43 yields only 42 and 43.
        if (taken && seg.sequence <= last) continue;
        if (progress.stopped()) return End::Normal;
        auto st = record(seg, SEGMENT_CAP);
        if (!st) {
          if (st.error().is_cancelled()) return End::Normal;
          // A segment the server refuses is gone for good; the stream goes on.
          if (!st.error().has_key("err.http")) {
            failure = st;
            return End::Failed;
          }
        }
        // Moves past a refused segment too, so that the next refresh does not ask for it again.
        last = seg.sequence;
        taken = true;
      }
      if (playlist.ended) return End::Normal;

      if (!sleep_unless_stopped(live_interval(playlist, timing), progress.stop.token())) return End::Normal;

      bool refreshed = false;
      auto body = http_get_bytes(source.url, options_for_address(source.url, url, options), progress.stop.token());
      if (body) {
        if (auto parsed = parse_media_playlist(body->text, body->final_url)) {
          if (auto* media = std::get_if<MediaPlaylist>(&*parsed)) {
            playlist = std::move(*media);
            refreshed = true;
          }
        }
      } else if (cannot_succeed(body.error())) {
        failure = fail(body.error());
        return End::Failed;
      }
      if (refreshed) {
        failures = 0;
      } else {
        if (++failures == MAX_FAILED_REFRESHES) return End::Normal;
        // The old segments have been walked already. The duration stays, so the next wait is
        // computed from the whole of it and clamped: 36 s becomes 10 s by default.
        playlist.segments.clear();
      }
    }
  }();

  progress.active.store(0);
  // Bytes of an item that did not arrive whole must not stay in the recording.
  IoStatus closing = file->resize(count);
  if (closing) closing = file->sync();
  // A file that could not be cut or synced overrides a normal end, since its contents are not
  // known to be whole.
  if (!closing) {
    failure = fail(map_io_error(closing.error()));
    end = End::Failed;
  }
  if (end == End::Failed) {
    (void)file->close();
    return failure;
  }
  // With nothing recorded there is no media to finish, so the result is a cancellation instead of
  // an empty file.
  if (count == 0) {
    (void)file->close();
    return fail(Error::cancelled());
  }
  progress.total.store(count);
  (void)file->close();
  return finish_hls(data_path, dest, is_ts, options, progress);
}

}  // namespace kvd::hls
