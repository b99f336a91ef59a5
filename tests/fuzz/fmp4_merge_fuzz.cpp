// A fragmented-MP4 video track and audio track merged into one file.
#include "fuzz.h"
#include "ts2mp4/fmp4_merge.h"

KVD_FUZZ_TARGET {
  const auto inputs = kvd::fuzz::split_pair(kvd::fuzz::text(data, size));
  const auto video = kvd::fuzz::write_file("v.mp4", inputs.first);
  const auto audio = kvd::fuzz::write_file("a.mp4", inputs.second);
  (void)kvd::media::mux_fmp4_av(video, audio, kvd::fuzz::scratch() / "out.mp4", 10.0);
  return 0;
}
