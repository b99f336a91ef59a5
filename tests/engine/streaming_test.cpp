// The engine's seam to the streaming engines, without the real ones linked in.
#include "engine/streaming.h"

#include <gtest/gtest.h>

#include "engine/dispatch.h"

namespace kvd {
namespace {

// Gives one good answer and one failure, so the test can tell that both pass through the seam
// unchanged.
Result<HlsProbe> fake_probe(const std::string& url, const DownloadOptions&, std::stop_token) {
  if (url.ends_with("live.m3u8")) return HlsProbe{false};
  return fail_key("err.hls_crypto", {"SAMPLE-AES"});
}

Status fake_download(const std::string& url, const std::filesystem::path&, const DownloadOptions&, Progress& progress) {
  // The address length serves as a trace: it shows that this function ran and which address it
  // got.
  progress.downloaded.store(url.size());
  return {};
}

TEST(StreamingSeam, MissingEnginesEndWithAKeyedErrorAndRegisteredOnesAreCalled) {
  DownloadOptions o;
  Progress progress;
  ProbeInfo hls;
  hls.is_hls = true;
  ProbeInfo dash;
  dash.is_dash = true;
  // The outer optional says whether an engine is registered, the inner Result what it answered.
  // These checks must come before provide_hls, as nothing here takes a registration back.
  EXPECT_FALSE(probe_hls("http://h/a.m3u8", o).has_value());
  EXPECT_EQ(download_dispatch("http://h/a.m3u8", "a.mp4", o, progress, hls).error(),
            Error::keyed("err.hls_bad", {"HLS"}));
  EXPECT_EQ(download_dispatch("http://h/a.mpd", "a.mp4", o, progress, dash).error(),
            Error::keyed("err.dash_bad", {"DASH"}));

  // Registered by address, so static storage keeps the object valid after the test body ends.
  static constexpr HlsEngine engine{fake_probe, fake_download};
  provide_hls(&engine);
  auto live = probe_hls("http://h/live.m3u8", o);
  ASSERT_TRUE(live && *live);
  EXPECT_FALSE((*live)->ended);
  EXPECT_EQ(probe_hls("http://h/drm.m3u8", o)->error(), Error::keyed("err.hls_crypto", {"SAMPLE-AES"}));
  ASSERT_TRUE(download_dispatch("http://h/a.m3u8", "a.mp4", o, progress, hls));
  EXPECT_EQ(progress.downloaded.load(), std::string("http://h/a.m3u8").size());
  EXPECT_FALSE(probe_dash("http://h/a.mpd", o, "a").has_value()) << "DASH stays missing";
}

}  // namespace
}  // namespace kvd
