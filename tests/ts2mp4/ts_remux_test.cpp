#include <gtest/gtest.h>

#include <cmath>

#include "ts2mp4/media_tools.h"
#include "ts2mp4/ts_to_mp4.h"

namespace kvd::media {
namespace {

using test::Box;
using test::media_fixture;
using test::TempDir;

struct RemuxCase {
  std::string name;
  std::string input;
  std::string audio_input;  // a second transport stream for the audio, or empty
  int width = 0;            // 0: no video track
  int height = 0;
  int sample_rate = 0;  // 0: no audio track
  bool ctts = false;
};

void PrintTo(const RemuxCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const testing::TestParamInfo<RemuxCase>& info) { return info.param.name; }

class Remux : public testing::TestWithParam<RemuxCase> {};

// The remuxed file decodes cleanly to the same frames as the transport stream
// it came from, with the tracks and boxes the players rely on.
TEST_P(Remux, KeepsEveryFrameAndTrack) {
  const auto& c = GetParam();
  TempDir dir;
  auto out = dir / "out.mp4";
  std::optional<std::filesystem::path> audio;
  if (!c.audio_input.empty()) audio = media_fixture(c.audio_input);
  auto source = media_fixture(c.input);
  auto r = remux_ts_file(source, out, audio);
  ASSERT_TRUE(r.has_value()) << r.error().fmt();
  ASSERT_TRUE(*r);

  EXPECT_EQ(test::decode_errors(out), "");
  auto info = test::probe(out);
  std::size_t tracks = (c.width ? 1 : 0) + (c.sample_rate ? 1 : 0);
  ASSERT_EQ(info.streams.size(), tracks);
  if (c.width) {
    const auto* v = info.first("video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->codec_name, "h264");
    EXPECT_EQ(v->width, c.width);
    EXPECT_EQ(v->height, c.height);
    EXPECT_EQ(test::frame_hashes(out, "v"), test::frame_hashes(source, "v"));
  }
  if (c.sample_rate) {
    const auto* a = info.first("audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codec_name, "aac");
    EXPECT_EQ(a->sample_rate, c.sample_rate);
    auto audio_source = audio && c.input.find("video_only") != std::string::npos ? *audio : source;
    EXPECT_EQ(test::frame_hashes(out, "a"), test::frame_hashes(audio_source, "a"));
  }
  auto src_info = test::probe(source);
  EXPECT_NEAR(info.duration, src_info.duration, 0.15);

  Box root = test::read_boxes(out);
  ASSERT_GE(root.children.size(), 3u);
  EXPECT_EQ(root.children[0].type, "ftyp");
  EXPECT_EQ(root.children[1].type, "mdat");
  EXPECT_EQ(root.children[1].header, 16u);  // 64-bit size, patched at the end
  EXPECT_EQ(root.children[2].type, "moov");
  EXPECT_EQ(root.children[2].offset + root.children[2].size, std::filesystem::file_size(out));
  const Box& moov = root.get("moov");
  EXPECT_EQ(moov.get("mvhd").u32(moov.get("mvhd").payload.size() - 4), tracks + 1);  // next_track_ID
  auto traks = moov.all("trak");
  ASSERT_EQ(traks.size(), tracks);
  for (std::size_t i = 0; i < traks.size(); ++i) {
    EXPECT_EQ(traks[i]->get("tkhd").u32(4 + 16), i + 1);  // track_ID after version/flags and two u64 times
  }
  if (c.width) {
    const Box& stbl = traks[0]->get("mdia/minf/stbl");
    EXPECT_EQ(stbl.has("ctts"), c.ctts);
    EXPECT_EQ(stbl.get("stsd/avc1").u16(24), c.width);
    // The track starts with a keyframe.
    EXPECT_EQ(stbl.get("stss").u32(8), 1u);
    if (!c.ctts) {
      const Box& elst = traks[0]->get("edts/elst");
      EXPECT_EQ(elst.u32(8 + 12 * (elst.u32(4) - 1) + 4), 0u);  // media_time of the last entry
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Remux,
    testing::Values(RemuxCase{"HighWithBFrames", "high_aac48.ts", "", 320, 240, 48000, true},
                    RemuxCase{"Baseline", "baseline_aac44.ts", "", 320, 240, 44100, false},
                    RemuxCase{"Aac96k", "high_aac96.ts", "", 320, 240, 96000, true},
                    RemuxCase{"AudioOnly", "audio_only.ts", "", 0, 0, 48000, false},
                    RemuxCase{"VideoOnly", "video_only.ts", "", 320, 240, 0, true},
                    RemuxCase{"PtsWrap", "wrap.ts", "", 320, 240, 48000, true},
                    RemuxCase{"DelayedAudio", "delayed_audio.ts", "", 320, 240, 48000, true},
                    RemuxCase{"CroppedSps", "hd.ts", "", 1920, 1080, 0, true},
                    RemuxCase{"HlsSegmentsJoined", "hls_joined.ts", "", 320, 240, 48000, true},
                    RemuxCase{"SeparateAudio", "video_only.ts", "audio_only.ts", 320, 240, 48000, true}),
    case_name);

const Box& track_of(const Box& root, const std::string& handler) {
  for (const Box* t : root.get("moov").all("trak")) {
    const auto& p = t->get("mdia/hdlr").payload;
    if (std::string(p.begin() + 8, p.begin() + 12) == handler) return *t;
  }
  ADD_FAILURE() << "no " << handler << " track";
  static const Box none;
  return none;
}

// The boxes of a fixture remuxed into a temporary file.
Box remuxed_boxes(const std::string& fixture) {
  TempDir dir;
  auto out = dir / "out.mp4";
  auto r = remux_ts_file(media_fixture(fixture), out);
  EXPECT_TRUE(r.has_value() && *r) << fixture;
  return test::read_boxes(out);
}

// Audio 1.5 s late: an empty edit of 1500 ms, then the media; the video has one entry.
TEST(RemuxTiming, LateAudioGetsAnEmptyEdit) {
  Box root = remuxed_boxes("delayed_audio.ts");
  const Box& aelst = track_of(root, "soun").get("edts/elst");
  ASSERT_EQ(aelst.u32(4), 2u);
  EXPECT_NEAR(aelst.u32(8), 1500, 50);
  EXPECT_EQ(aelst.u32(12), 0xFFFFFFFFu);
  EXPECT_EQ(track_of(root, "vide").get("edts/elst").u32(4), 1u);
}

// Across the 33-bit wrap the decode times keep growing by one frame (3600 ticks at 25 fps).
TEST(RemuxTiming, PtsWrapKeepsFrameDurations) {
  Box root = remuxed_boxes("wrap.ts");
  const Box& stts = track_of(root, "vide").get("mdia/minf/stbl/stts");
  ASSERT_EQ(stts.u32(4), 1u) << "one run of equal durations";
  EXPECT_EQ(stts.u32(8), 100u);
  EXPECT_EQ(stts.u32(12), 3600u);
}

// 96 kHz does not fit the 16.16 field of mp4a; the media header keeps the real rate.
TEST(RemuxTiming, HighSampleRateIsClampedInTheSampleEntryOnly) {
  Box root = remuxed_boxes("high_aac96.ts");
  const Box& soun = track_of(root, "soun");
  EXPECT_EQ(soun.get("mdia/minf/stbl/stsd/mp4a").u32(24), 65535u << 16);
  EXPECT_EQ(soun.get("mdia/mdhd").u32(4 + 16), 96000u);
}

// Codecs an MP4 of this kind cannot carry are declined and the input is left alone.
TEST(RemuxDecline, UnsupportedCodecsGiveFalse) {
  for (const char* name : {"ac3.ts", "mp3.ts", "hevc.ts"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    auto in = dir / "in.ts";
    std::filesystem::copy_file(media_fixture(name), in);
    auto before = test::read_file(in);
    auto r = remux_ts_file(in, dir / "out.mp4");
    ASSERT_TRUE(r.has_value()) << r.error().fmt();
    EXPECT_FALSE(*r);
    EXPECT_EQ(test::read_file(in), before);
  }
}

TEST(RemuxDecline, SeparateAudioWithoutVideoGivesFalse) {
  TempDir dir;
  auto r = remux_ts_file(media_fixture("audio_only.ts"), dir / "out.mp4", media_fixture("audio_only.ts"));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
}

TEST(RemuxErrors, FileFailuresAreErrors) {
  TempDir dir;
  auto missing_input = remux_ts_file(dir / "none.ts", dir / "out.mp4");
  ASSERT_FALSE(missing_input.has_value());
  EXPECT_TRUE(missing_input.error().is_keyed());
  auto bad_output = remux_ts_file(media_fixture("high_aac48.ts"), dir / "no" / "such" / "out.mp4");
  ASSERT_FALSE(bad_output.has_value());
  EXPECT_TRUE(bad_output.error().is_keyed());
}

// Garbage before the first packet is skipped by resynchronisation on 0x47.
TEST(RemuxResync, GarbageBeforeTheFirstPacket) {
  TempDir dir;
  auto source = media_fixture("high_aac48.ts");
  auto bytes = test::read_file(source);
  std::vector<std::uint8_t> damaged(1000 + bytes.size(), 0xA5);
  std::copy(bytes.begin(), bytes.end(), damaged.begin() + 1000);
  test::write_file(dir / "in.ts", damaged);
  auto out = dir / "out.mp4";
  ASSERT_TRUE(remux_ts_file(dir / "in.ts", out).value());
  EXPECT_EQ(test::decode_errors(out), "");
  EXPECT_EQ(test::frame_hashes(out, "v"), test::frame_hashes(source, "v"));
  EXPECT_EQ(test::frame_hashes(out, "a"), test::frame_hashes(source, "a"));
}

// A byte lost in the middle costs at most the packets around it, not the rest of the stream.
TEST(RemuxResync, LostByteInTheMiddle) {
  TempDir dir;
  auto source = media_fixture("high_aac48.ts");
  auto bytes = test::read_file(source);
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(188 * (bytes.size() / 188 / 2) + 77));
  test::write_file(dir / "in.ts", bytes);
  auto out = dir / "out.mp4";
  ASSERT_TRUE(remux_ts_file(dir / "in.ts", out).value());
  auto info = test::probe(out);
  ASSERT_EQ(info.streams.size(), 2u);
  auto frames = test::frame_hashes(out, "v").size();
  EXPECT_GE(frames + 3, test::frame_hashes(source, "v").size());
  EXPECT_NEAR(info.duration, test::probe(source).duration, 0.15);
}

TEST(SampleTables, OffsetsPast4GiBUseCo64) {
  std::vector<SampleRef> low = {{48, 10}, {58, 20}};
  std::vector<SampleRef> high = {{48, 10}, {std::uint64_t{1} << 32, 20}};
  auto type_at = [](const Bytes& b, std::size_t at) { return std::string(b.begin() + at + 4, b.begin() + at + 8); };
  Bytes a = write_sample_tables(low);
  Bytes b = write_sample_tables(high);
  // stsc (28 bytes), stsz (20 + 4 per sample), then the chunk offsets.
  EXPECT_EQ(type_at(a, 0), "stsc");
  EXPECT_EQ(type_at(a, 28), "stsz");
  EXPECT_EQ(type_at(a, 28 + 28), "stco");
  EXPECT_EQ(a.size(), 28u + 28u + 16u + 8u);
  EXPECT_EQ(type_at(b, 28 + 28), "co64");
  EXPECT_EQ(b.size(), 28u + 28u + 16u + 16u);
  EXPECT_EQ(load_u64(b.data() + 28 + 28 + 16 + 8), std::uint64_t{1} << 32);
}

// Past 4 GiB the sample offsets need co64 and the mdat its 64-bit size. The
// sample lists are set by hand: the bytes themselves do not matter here.
TEST(SampleTables, LargeOutputUsesCo64AndTheFullMdatSize) {
  TempDir dir;
  auto out = dir / "big.mp4";
  auto d = write_ftyp_mdat(BufferedWriter::create(out, MIB).value()).value();
  const std::uint64_t five_gib = std::uint64_t{5} << 30;
  d.sps = {0x67, 0x42, 0x00, 0x1E};
  d.pps = {0x68, 0xCE};
  d.video_samples = {{48, 0, 0, 100, true}, {five_gib, 3000, 3000, 100, false}};
  d.aac_known = true;
  d.aac_object_type = 2;
  d.aac_sampling_index = 3;
  d.aac_channel_config = 2;
  d.audio_samples = {{148, 10}, {160, 10}};  // audio stays below 4 GiB: stco
  d.position = five_gib + 100;
  ASSERT_TRUE(ts_to_mp4(std::move(d)).value());

  auto bytes = test::read_file(out);
  ASSERT_GT(bytes.size(), 48u);
  EXPECT_EQ(load_u64(bytes.data() + 40), five_gib + 100 - 32);  // mdat largesize, header included
  // The moov follows the 48-byte head directly: nothing else was written.
  std::vector<std::uint8_t> tail(bytes.begin() + 48, bytes.end());
  test::write_file(dir / "moov.bin", tail);
  Box root = test::read_boxes(dir / "moov.bin");
  EXPECT_TRUE(track_of(root, "vide").has("mdia/minf/stbl/co64"));
  EXPECT_EQ(track_of(root, "vide").get("mdia/minf/stbl/co64").u64(8 + 8), five_gib);
  EXPECT_TRUE(track_of(root, "soun").has("mdia/minf/stbl/stco"));
}

TEST(ParseSps, ShortOrCutSpsFails) {
  EXPECT_FALSE(parse_sps(Bytes{0x67, 0x64, 0x00}).has_value());
  // A high-profile SPS cut after its level byte: the Exp-Golomb reads run out.
  EXPECT_FALSE(parse_sps(Bytes{0x67, 0x64, 0x00, 0x1F}).has_value());
}

}  // namespace
}  // namespace kvd::media
