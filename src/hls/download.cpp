/*
 * Turns one HLS address into a finished media file, plus a side audio file and subtitles where the
 * source has them. A playlist that has not ended goes to the live recorder; an ended one is
 * fetched into working files beside the destination, video first, then a complete separate audio
 * rendition. Only then are the tracks merged or moved into place. Subtitles come last because
 * their names follow the media file's real path, which the finishing step may change through the
 * shared progress.
 */
#include "hls/download.h"

#include <cmath>

#include "base/files.h"
#include "download/finish.h"
#include "download/limiter.h"
#include "hls/credentials.h"
#include "hls/fetch.h"
#include "hls/finish.h"
#include "hls/segments.h"
#include "hls/vtt.h"
#include "net/fetch.h"
#include "ts2mp4/fmp4_merge.h"
#include "ts2mp4/ts_to_mp4.h"

namespace kvd::hls {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t PLAYLIST_CAP = 8 * 1024 * 1024;

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The finishing step may have published another path than the one asked for, so this gives the
// right answer only after that step has run.
fs::path result_base(const fs::path& dest, const Progress& progress) {
  if (auto d = progress.final_dest_copy()) return fs::path(d->path);
  return dest;
}

// The separate audio rendition, when it is a complete media playlist. A passing
// failure of its fetch is retried like a segment's and then fails the download:
// dropping the audio for a network hiccup would lose it silently.
Result<std::optional<MediaPlaylist>> audio_playlist(std::string_view url, const std::string& audio_url,
                                                    const DownloadOptions& options, Progress& progress) {
  SpeedLimiter limiter(0);
  auto fetcher = make_fetcher(url, options, progress, limiter, progress.stop.token());
  std::string final_url;
  auto body = fetch_segment(fetcher, audio_url, std::nullopt, PLAYLIST_CAP, &final_url);
  if (!body) return fail(body.error());
  std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  auto parsed = parse_media_playlist(text, final_url);
  // An unreadable, master or still growing audio playlist gives an empty optional, not an error,
  // and the download goes on with the video playlist alone.
  if (!parsed) return std::optional<MediaPlaylist>();
  auto* media = std::get_if<MediaPlaylist>(&*parsed);
  if (!media || !media->ended) return std::optional<MediaPlaylist>();
  return std::optional<MediaPlaylist>(std::move(*media));
}

// True when the merge file was written and moved into place.
Result<bool> merge_tracks(const fs::path& video, const fs::path& audio, const fs::path& merge, const fs::path& dest,
                          const MediaPlaylist& vp, const MediaPlaylist& ap, const DownloadOptions& options) {
  const bool v_ts = !vp.map, a_ts = !ap.map;
  // Stays false when one track is fragmented MP4 and the other a transport stream, or when two
  // transport streams are not headed for an .mp4 name; the caller then keeps the tracks apart.
  Result<bool> merged = false;
  if (!v_ts && !a_ts) {
    merged = media::mux_fmp4_av(video, audio, merge, std::fmax(vp.duration, ap.duration));
  } else if (v_ts && a_ts && ends_in_mp4(dest)) {
    merged = media::remux_ts_file(video, merge, audio);
  }
  // A mux that failed counts the same as one that was impossible: its error is dropped and the
  // working tracks stay for the caller's fallback. Only a failure to finish the merged file is
  // returned as an error.
  if (!merged || !*merged) {
    remove_quietly(merge);
    return false;
  }
  if (auto st = finish_made_file(merge, {video, audio}, dest, options); !st) return fail(st.error());
  return true;
}

void write_subtitles(const HlsSource& source, std::string_view url, const fs::path& base,
                     const DownloadOptions& options, Progress& progress) {
  // A failure skips just that track, since the media file already stands. The index handed on is
  // the track's place in the source list, so skipped tracks still use up their number.
  for (std::size_t i = 0; i < source.subtitles.size(); ++i) {
    const auto& track = source.subtitles[i];
    if (progress.stopped()) return;
    if (!is_http_url(track.uri)) continue;
    auto body = http_get_bytes(track.uri, options_for_address(track.uri, url, options), progress.stop.token());
    if (!body) continue;
    auto parsed = parse_media_playlist(body->text, body->final_url);
    if (!parsed || !std::holds_alternative<MediaPlaylist>(*parsed)) continue;
    std::vector<std::string> urls;
    for (const auto& s : std::get<MediaPlaylist>(*parsed).segments) urls.push_back(s.url);
    download_subtitles(urls, base, track.tag, i, options, url, progress);
  }
}

}  // namespace

fs::path audio_side_path(const fs::path& base, const MediaPlaylist& audio) {
  std::string ext = "ts";
  if (audio.map) {
    ext = "m4a";
  } else if (!audio.segments.empty()) {
    // The query and fragment are cut off before the extension test: "seg1.AAC?x=1" becomes
    // "seg1.aac", so "film.mp4" gets the side file "film.audio.aac".
    std::string first = audio.segments.front().url.substr(0, audio.segments.front().url.find_first_of("?#"));
    for (char& c : first)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (first.ends_with(".aac")) ext = "aac";
  }
  return base.parent_path() / (file_stem(base) + ".audio." + ext);
}

Status download_hls(std::string_view url, const fs::path& dest, const DownloadOptions& options,
                    Progress& progress) {
  auto source = resolve_hls_playlist(url, options, progress.stop.token());
  if (!source) return fail(source.error());
  if (auto parent = dest.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(map_io_error(ec));
  }
  if (!source->playlist.ended) return record_live_hls(url, dest, options, progress, *source);

  std::optional<MediaPlaylist> audio;
  if (source->audio) {
    auto a = audio_playlist(url, *source->audio, options, progress);
    if (!a) return fail(a.error());
    audio = std::move(*a);
  }

  const fs::path video_data = path_with_suffix(dest, ".part"), video_state = path_with_suffix(dest, ".part.hls");
  const fs::path audio_data = path_with_suffix(dest, ".part.a"), audio_state = path_with_suffix(dest, ".part.a.hls");
  const fs::path merge = path_with_suffix(dest, ".part.mp4");

  auto video_bytes = download_segments(url, source->playlist, video_data, video_state, options, progress, {});
  if (!video_bytes) return fail(video_bytes.error());
  std::uint64_t audio_bytes = 0;
  if (audio) {
    // The video's byte count is the base here, so that the progress continues from it when the
    // audio begins.
    auto a = download_segments(std::string(url) + "#audio", *audio, audio_data, audio_state, options, progress,
                               ProgressBase{*video_bytes, 0, 0});
    if (!a) return fail(a.error());
    audio_bytes = *a;
    remove_quietly(audio_state);
  }
  progress.total.store(*video_bytes + audio_bytes);
  // Removed only once both tracks are complete: if the audio fails, the video's state file is
  // still there for the next attempt.
  remove_quietly(video_state);

  const bool video_ts = !source->playlist.map;
  if (!audio) {
    if (auto st = finish_hls(video_data, dest, video_ts, options, progress); !st) return st;
  } else {
    progress.merging.store(true);
    auto merged = merge_tracks(video_data, audio_data, merge, dest, source->playlist, *audio, options);
    progress.merging.store(false);
    if (!merged) return fail(merged.error());
    if (!*merged) {
      // The video is finished alone before the audio moves, because its final name decides the
      // name of the side file.
      if (auto st = finish_hls(video_data, dest, video_ts, options, progress); !st) return st;
      // A file that stands under the side file's name is not ours to delete.
      fs::path side = free_path(audio_side_path(result_base(dest, progress), *audio));
      if (auto st = move_into_place(audio_data, side); !st) return st;
    }
  }
  write_subtitles(*source, url, result_base(dest, progress), options, progress);
  return {};
}

}  // namespace kvd::hls
