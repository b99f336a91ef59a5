#pragma once
// From the address of an HLS stream to the one media playlist to download: the
// variant of highest bandwidth, its separate audio rendition and the subtitles.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "download/options.h"
#include "hls/playlist.h"

namespace kvd::hls {

struct SubtitleTrack {
  std::string tag;  // LANGUAGE, else NAME, else empty
  std::string uri;

  friend bool operator==(const SubtitleTrack&, const SubtitleTrack&) = default;
};

struct HlsSource {
  MediaPlaylist playlist;
  std::string url;  // where `playlist` came from, after redirects
  std::vector<SubtitleTrack> subtitles;
  std::optional<std::string> audio;
};

inline constexpr std::size_t MAX_SUBTITLES = 12;

// Every usable subtitle rendition of a master playlist, in playlist order, with
// its DEFAULT=YES flag.
std::vector<std::pair<bool, SubtitleTrack>> parse_media_tag(std::string_view master, std::string_view base);

// Default renditions first, one per tag, at most 12.
std::vector<SubtitleTrack> choose_subtitles(std::vector<std::pair<bool, SubtitleTrack>> tracks);

// The audio rendition of the variant whose address is `variant_url`, or nothing.
std::optional<std::string> find_audio_rendition(std::string_view master, std::string_view base,
                                                std::string_view variant_url);

// The index of the variant to take: highest bandwidth, the later one on a tie.
std::size_t choose_variant(const std::vector<Variant>& variants);

// Fetches and follows master playlists (at most two in a row) down to a media playlist.
Result<HlsSource> resolve_hls_playlist(std::string_view url, const DownloadOptions& options,
                                       std::stop_token stop = {});

// The same, telling too whether a failure came after the address was read as a master
// playlist: the address is a stream then, whatever failed below it.
struct HlsResolution {
  Result<HlsSource> source;
  bool master = false;
};
HlsResolution resolve_hls(std::string_view url, const DownloadOptions& options, std::stop_token stop = {});

}  // namespace kvd::hls
