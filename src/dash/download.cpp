// Downloads of on-demand DASH manifests.
#include "dash/download.h"

#include <cmath>
#include <limits>

#include "base/files.h"
#include "download/finish.h"
#include "hls/credentials.h"
#include "hls/finish.h"
#include "hls/segments.h"
#include "hls/vtt.h"
#include "net/agent.h"
#include "net/fetch.h"
#include "ts2mp4/fmp4_merge.h"
#include "webm/webm_merge.h"

namespace kvd::dash {
namespace {

namespace fs = std::filesystem;

// The error code overload keeps a missing or locked file from throwing; the result is dropped on
// purpose.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The part of a type after its last "/".
std::string_view subtype(std::string_view mime) {
  const std::size_t slash = mime.rfind('/');
  return slash == std::string_view::npos ? mime : mime.substr(slash + 1);
}

// The first 4096 bytes, widened to the whole text when they end inside a character.
bool has_mpd_root(std::string_view text) {
  constexpr std::size_t head = 4096;
  std::string_view searched = text;
  // A byte of the form 10xxxxxx continues a UTF-8 character. If the byte after the head is one,
  // the cut would split a character and the whole text is searched.
  if (text.size() > head && (static_cast<unsigned char>(text[head]) & 0xC0) != 0x80) searched = text.substr(0, head);
  return searched.find("<MPD") != std::string_view::npos;
}

// The total size from "bytes 0-0/N".
std::optional<std::uint64_t> content_range_total(std::string_view value) {
  const std::size_t slash = value.rfind('/');
  // For "bytes 0-0/5000" the text after the slash, 5000, is the size.
  if (!value.starts_with("bytes ") || slash == std::string_view::npos) return std::nullopt;
  return hls::parse_decimal_u64(hls::trim_space(value.substr(slash + 1)));
}

// A whole-file representation is split into byte ranges when the server tells
// its size, so that a large file streams into the data file piece by piece and
// resumes by piece instead of passing through memory whole.
void split_whole_file(hls::MediaPlaylist& playlist, std::string_view manifest_url, const DownloadOptions& options,
                      std::stop_token stop) {
  // Only a lone segment without an initialization part and without a range of its own stands for a
  // whole file.
  if (playlist.map || playlist.segments.size() != 1 || playlist.segments.front().range) return;
  const std::string url = playlist.segments.front().url;
  if (!hls::is_http_url(url)) return;
  const DownloadOptions used = options_for_address(url, manifest_url, options);
  auto response = send_request(make_agent(url, used), url, used, ByteRange{0, 0}, stop);
  // Asking for one byte shows whether ranges work: 206 means they do, while 200 would bring the
  // whole file. On this and every other early return the playlist stays as it was and is fetched
  // unsplit.
  if (!response || response->status() != 206) return;
  std::uint64_t size = 0;
  if (auto total = response->headers().get("content-range")) size = content_range_total(*total).value_or(0);
  response->discard(64);
  if (size == 0) return;
  playlist = ranged_pieces(url, size, playlist.duration);
}

Status prepare_folder(const fs::path& dest) {
  // A bare file name has no parent, and creating an empty path would fail.
  if (auto parent = dest.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(map_io_error(ec));
  }
  return {};
}

// Fetches into dest plus ".part" with its state beside it, then finishes that file as dest. A
// failed fetch returns before the state is removed, so both files are left for a later run.
Status one_track(std::string_view url, const DashTrack& track, const fs::path& dest, const DownloadOptions& options,
                 Progress& progress) {
  const fs::path data = path_with_suffix(dest, ".part"), state = path_with_suffix(dest, ".part.dash");
  auto bytes = hls::download_segments(url, track.playlist, data, state, options, progress,
                                      hls::ProgressBase{0, track_estimate(track), 0});
  if (!bytes) return fail(bytes.error());
  // The estimate gives way to the size that was really fetched.
  progress.total.store(*bytes);
  remove_quietly(state);
  return finish_download(data, dest, options, std::nullopt);
}

// Fetches video, then audio, and merges them when both are MP4 or both are WebM. Otherwise, or
// when the merger gives false, the video becomes dest and the audio is kept as a file beside it.
Status two_tracks(std::string_view url, const DashTrack& video, const DashTrack& audio, const fs::path& dest,
                  const DownloadOptions& options, Progress& progress) {
  const fs::path video_data = path_with_suffix(dest, ".part.v"), video_state = path_with_suffix(dest, ".part.v.dash");
  const fs::path audio_data = path_with_suffix(dest, ".part.a"), audio_state = path_with_suffix(dest, ".part.a.dash");
  const fs::path merged = path_with_suffix(dest, ".part");
  const std::uint64_t video_estimate = track_estimate(video), audio_estimate = track_estimate(audio);

  // The suffixes give the two tracks different addresses although they share one manifest. The
  // audio estimate is passed along too, so that progress can allow for what follows the video.
  auto video_bytes = hls::download_segments(std::string(url) + "#video", video.playlist, video_data, video_state,
                                            options, progress, hls::ProgressBase{0, video_estimate, audio_estimate});
  if (!video_bytes) return fail(video_bytes.error());
  // Starts from the video's real byte count instead of its estimate.
  auto audio_bytes = hls::download_segments(std::string(url) + "#audio", audio.playlist, audio_data, audio_state,
                                            options, progress, hls::ProgressBase{*video_bytes, audio_estimate, 0});
  if (!audio_bytes) return fail(audio_bytes.error());
  progress.total.store(*video_bytes + *audio_bytes);

  const double a = video.playlist.duration, b = audio.playlist.duration;
  // The longer track sets the length; a duration that is not a number gives way to the other one.
  const double length = std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
  // Stays false when the containers differ, which leads to the separate audio file below, not to
  // an error.
  Result<bool> done = false;
  progress.merging.store(true);
  if (video.mime_type.ends_with("/mp4") && audio.mime_type.ends_with("/mp4"))
    done = media::mux_fmp4_av(video_data, audio_data, merged, length);
  else if (video.mime_type.ends_with("/webm") && audio.mime_type.ends_with("/webm"))
    done = media::mux_webm_av(video_data, audio_data, merged, length);
  progress.merging.store(false);
  if (!done) return fail(done.error());
  if (*done) return finish_made_file(merged, {video_data, audio_data, video_state, audio_state}, dest, options);

  // Whatever a merge without result left under the ".part" name has to go.
  remove_quietly(merged);
  const std::string_view sub = subtype(audio.mime_type);
  const std::string_view ext = sub == "webm" ? "webm" : sub == "mp2t" ? "ts" : "m4a";
  // A file that stands under the side file's name is not ours to delete.
  const fs::path side = hls::free_path(dest.parent_path() / (hls::file_stem(dest) + ".audio." + std::string(ext)));
  // The audio moves first: if that fails, the video data and both state files are still in place.
  if (auto st = move_into_place(audio_data, side); !st) return st;
  remove_quietly(video_state);
  remove_quietly(audio_state);
  return finish_download(video_data, dest, options, std::nullopt);
}

}  // namespace

Result<DashManifest> fetch_mpd(std::string_view url, const DownloadOptions& options, std::stop_token stop) {
  auto body = http_get_bytes(url, options, stop);
  if (!body) return fail(body.error());
  // A page that is no manifest, such as a login form sent with a success status, is turned down
  // before parsing.
  if (!has_mpd_root(body->text)) return fail(Error::keyed("err.dash_bad", {"MPD"}));
  // Parsed against the address after redirects, the base that relative addresses in a manifest
  // refer to.
  return parse_mpd(body->text, body->final_url);
}

std::string dash_output_name(std::string_view proposed, const DashManifest& manifest) {
  // "film.mpd" gives "film", a name without a dot is kept whole, and ".mpd" leaves nothing and
  // becomes "video".
  std::string stem(proposed.substr(0, proposed.rfind('.')));
  if (stem.empty()) stem = "video";
  // The video decides the extension when there is one; without it audio/mp4 gives "m4a" and
  // audio/webm gives "webm".
  const DashTrack* main = manifest.video ? &*manifest.video : manifest.audio ? &*manifest.audio : nullptr;
  std::string_view ext = "mp4";
  if (main) {
    const std::string_view sub = subtype(main->mime_type);
    ext = sub == "webm" ? "webm" : sub == "mp2t" ? "ts" : main->is_audio ? "m4a" : "mp4";
  }
  return stem + "." + std::string(ext);
}

std::uint64_t track_estimate(const DashTrack& track) {
  // Bits per second become bytes: 4000000 over 60 seconds gives 30000000.
  const double bytes = static_cast<double>(track.bandwidth) * 0.125 * track.playlist.duration;
  // Catches a duration that is not a number as well as zero, because both fail the comparison.
  if (!(bytes > 0)) return 0;
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

// Cuts a file into consecutive pieces with inclusive ends: size 10 with piece 4 gives 0-3, 4-7 and
// 8-9. The piece has to be above zero for the loop to advance, and size 0 gives no segments.
hls::MediaPlaylist ranged_pieces(const std::string& url, std::uint64_t size, double duration, std::uint64_t piece) {
  hls::MediaPlaylist out;
  out.ended = true;
  out.duration = duration;
  for (std::uint64_t first = 0, n = 0; first < size; first += piece, ++n) {
    hls::Segment s;
    s.url = url;
    s.range = hls::ByteRange{first, std::min(size, first + piece) - 1};
    s.sequence = n;
    out.segments.push_back(std::move(s));
    // Leaves after the last piece before first is advanced, as that addition could wrap for a size
    // near the 64-bit limit.
    if (size - first <= piece) break;
  }
  return out;
}

// The manifest is read before any folder is made, so a bad address leaves nothing on disk.
// Splitting has to come before the tracks are fetched, as it replaces their playlists.
Status download_dash(std::string_view url, const fs::path& dest, const DownloadOptions& options,
                     Progress& progress) {
  auto manifest = fetch_mpd(url, options, progress.stop.token());
  if (!manifest) return fail(manifest.error());
  if (auto st = prepare_folder(dest); !st) return st;
  for (auto* track : {&manifest->video, &manifest->audio})
    if (*track) split_whole_file((*track)->playlist, url, options, progress.stop.token());

  Status main = manifest->video && manifest->audio
                    ? two_tracks(url, *manifest->video, *manifest->audio, dest, options, progress)
                : manifest->video ? one_track(url, *manifest->video, dest, options, progress)
                                  : one_track(url, *manifest->audio, dest, options, progress);
  if (!main) return main;

  // Subtitles come only once the main file is in place, and nothing they report changes the
  // success returned below.
  for (std::size_t i = 0; i < manifest->subtitles.size(); ++i) {
    const DashSubtitle& sub = manifest->subtitles[i];
    std::vector<std::string> urls;
    // The initialization part goes first, as the segments after it depend on it.
    if (sub.playlist.map) urls.push_back(sub.playlist.map->url);
    for (const hls::Segment& s : sub.playlist.segments) urls.push_back(s.url);
    hls::download_subtitles(urls, dest, sub.lang, i, options, url, progress);
  }
  return {};
}

}  // namespace kvd::dash
