// A WebM video track and audio track merged into one file.
#include "fuzz.h"
#include "webm/webm_merge.h"

KVD_FUZZ_TARGET {
  const auto inputs = kvd::fuzz::split_pair(kvd::fuzz::text(data, size));
  const auto video = kvd::fuzz::write_file("v.webm", inputs.first);
  const auto audio = kvd::fuzz::write_file("a.webm", inputs.second);
  (void)kvd::media::mux_webm_av(video, audio, kvd::fuzz::scratch() / "out.webm", 10.0);
  return 0;
}
