// A downloaded MPEG-TS file remuxed to MP4, with a second file lending its audio.
#include "fuzz.h"
#include "ts2mp4/ts_to_mp4.h"

KVD_FUZZ_TARGET {
  const auto inputs = kvd::fuzz::split_pair(kvd::fuzz::text(data, size));
  const auto video = kvd::fuzz::write_file("in.ts", inputs.first);
  const auto out = kvd::fuzz::scratch() / "out.mp4";
  (void)kvd::media::remux_ts_file(video, out);
  if (!inputs.second.empty()) {
    const auto audio = kvd::fuzz::write_file("audio.ts", inputs.second);
    (void)kvd::media::remux_ts_file(video, out, audio);
  }
  return 0;
}
