// A playlist as a server sends it: media or master, with the renditions, keys and
// ranges the runner then follows; and the signature its resume record is kept under.
#include <variant>

#include "fuzz.h"
#include "hls/master.h"
#include "hls/playlist.h"
#include "hls/state.h"

KVD_FUZZ_TARGET {
  using namespace kvd::hls;
  const std::string_view text = kvd::fuzz::text(data, size);
  const std::string_view base = "https://cdn.example/live/index.m3u8";
  auto parsed = parse_media_playlist(text, base);
  if (parsed) {
    if (auto* media = std::get_if<MediaPlaylist>(&*parsed)) {
      kvd::fuzz::check(media->segments.size() <= MAX_SEGMENTS, "segment count stays bounded");
      (void)segment_signature(*media);
    } else {
      auto& variants = std::get<std::vector<Variant>>(*parsed);
      kvd::fuzz::check(!variants.empty(), "a master list names a variant");
      const std::size_t pick = choose_variant(variants);
      kvd::fuzz::check(pick < variants.size(), "the chosen variant exists");
      (void)find_audio_rendition(text, base, variants[pick].url);
    }
  }
  auto subtitles = choose_subtitles(parse_media_tag(text, base));
  kvd::fuzz::check(subtitles.size() <= MAX_SUBTITLES, "at most twelve subtitles");
  return 0;
}
