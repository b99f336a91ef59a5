// Subtitle segments (WebVTT, split here at NUL bytes) merged into one file.
#include <string>
#include <vector>

#include "fuzz.h"
#include "hls/vtt.h"

KVD_FUZZ_TARGET {
  std::vector<std::string> bodies;
  for (auto piece : kvd::fuzz::split(kvd::fuzz::text(data, size), std::string_view("\0", 1))) bodies.emplace_back(piece);
  (void)kvd::hls::merge_vtt(bodies);
  return 0;
}
