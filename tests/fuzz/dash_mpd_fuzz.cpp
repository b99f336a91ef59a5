// A DASH manifest as a server sends it, down to each track's list of pieces.
#include "dash/mpd.h"
#include "fuzz.h"

KVD_FUZZ_TARGET {
  auto manifest = kvd::dash::parse_mpd(kvd::fuzz::text(data, size), "https://cdn.example/v/manifest.mpd");
  if (!manifest) return 0;
  kvd::fuzz::check(manifest->subtitles.size() <= kvd::dash::MAX_SUBTITLES, "at most twelve subtitles");
  return 0;
}
