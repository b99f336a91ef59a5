/*
 * Merges fragmented MP4 video and audio fixtures, then checks the result both as playable media
 * and as a tree of boxes. One parameterised test puts several fragment layouts through the same
 * checks; other merge tests first change a fixture's bytes or choose arguments that lead to one
 * special outcome. The last tests hand small byte buffers or files straight to the box functions.
 * Field positions given to u8, u32 and u64 count from the start of a box's payload, after its size
 * and type.
 */
#include <gtest/gtest.h>

#include "ts2mp4/fmp4_merge.h"
#include "ts2mp4/mp4_box.h"
#include "ts2mp4/media_tools.h"

namespace kvd::media {
namespace {

using test::Box;
using test::media_fixture;
using test::TempDir;

struct MergeCase {
  std::string name;
  std::string video;
  std::string audio;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MergeCase.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// Version and flags take 4 bytes, then come two times: 32 bits each in version 0 (4 + 8 = 12), 64
// bits each in version 1 (4 + 16 = 20). The timescale follows them.
std::uint32_t mdhd_timescale(const Box& trak) {
  const Box& mdhd = trak.get("mdia/mdhd");
  return mdhd.u32(mdhd.u8(0) == 1 ? 20 : 12);
}

// Dividing by the track's own timescale makes video and audio times comparable: 24000 at 48000
// ticks a second is 0.5.
double tfdt_seconds(const Box& moof, std::uint32_t timescale) {
  const Box& tfdt = moof.get("traf/tfdt");
  double t = tfdt.u8(0) == 1 ? static_cast<double>(tfdt.u64(4)) : tfdt.u32(4);
  return t / timescale;
}

class Fmp4Merge : public testing::TestWithParam<MergeCase> {};

// Both tracks come through frame for frame, renumbered 1 and 2, fragments
// interleaved by decode time and numbered again from 1.
TEST_P(Fmp4Merge, JoinsBothTracks) {
  const auto& c = GetParam();
  TempDir dir;
  auto out = dir / "out.mp4";
  auto video = media_fixture(c.video);
  auto audio = media_fixture(c.audio);
  auto r = mux_fmp4_av(video, audio, out, 2.0);
  // The result has two layers: an error, or a bool that is false when the inputs are declined.
  // Both must be ruled out before the output is read.
  ASSERT_TRUE(r.has_value()) << r.error().fmt();
  ASSERT_TRUE(*r);

  test::expect_merged(out, video, audio, {"h264", "aac", 320, 48000, 2.0});

  Box root = test::read_boxes(out);
  // The first two children are indexed next, so a shorter list has to stop the test here.
  ASSERT_GE(root.children.size(), 4u);
  EXPECT_EQ(root.children[0].type, "ftyp");
  EXPECT_EQ(root.children[1].type, "moov");
  // A sidx describes the byte layout of its own source file, which interleaving changes, so it
  // must not be copied.
  EXPECT_FALSE(root.has("sidx"));
  EXPECT_FALSE(root.has("styp"));
  const Box& moov = root.get("moov");
  const Box& mvhd = moov.get("mvhd");
  // The next free track number is the last field of mvhd in both versions, so reading from the end
  // needs no version check. Tracks 1 and 2 are taken, which leaves 3.
  EXPECT_EQ(mvhd.u32(static_cast<std::size_t>(mvhd.payload.size() - 4)), 3u);
  auto traks = moov.all("trak");
  ASSERT_EQ(traks.size(), 2u);
  // Slot 0 is a filler, so that a track number can be used as the index.
  std::uint32_t timescales[3] = {0, mdhd_timescale(*traks[0]), mdhd_timescale(*traks[1])};
  for (std::uint32_t id = 1; id <= 2; ++id) {
    const Box& tkhd = traks[id - 1]->get("tkhd");
    EXPECT_EQ(tkhd.u32(tkhd.u8(0) == 1 ? 20 : 12), id);
    // The trex number must agree with tkhd, since a fragment finds its defaults through it.
    EXPECT_EQ(moov.all("mvex/trex")[id - 1]->u32(4), id);
  }
  std::uint32_t movie_timescale = mvhd.u32(mvhd.u8(0) == 1 ? 20 : 12);
  // Reading 64 bits at 4 expects a version 1 mehd. With a movie timescale of 1000 the value would
  // be 2 * 1000 = 2000.
  EXPECT_EQ(moov.get("mvex/mehd").u64(4), 2u * movie_timescale);

  std::uint32_t expected_sequence = 1;
  double last_time = -1;
  std::uint64_t base_offsets_checked = 0;
  for (const auto& b : root.children) {
    if (b.type != "moof") continue;
    EXPECT_EQ(b.get("mfhd").u32(4), expected_sequence++);
    const Box& tfhd = b.get("traf/tfhd");
    std::uint32_t track = tfhd.u32(4);
    // The track number indexes timescales below, so any other value must end the test first.
    ASSERT_TRUE(track == 1 || track == 2);
    double t = tfdt_seconds(b, timescales[track]);
    // Equal times are allowed, because a video and an audio fragment may start together.
    EXPECT_GE(t, last_time);
    last_time = t;
    // The lowest flag bit says that a 64-bit base offset follows the track number. Fragments
    // without it have nothing to relocate.
    if ((tfhd.u32(0) & 1) != 0) {
      EXPECT_EQ(tfhd.u64(8), b.offset);  // each base offset follows its moof to its new place
      ++base_offsets_checked;
    }
  }
  // The counter starts at 1, so a value above 3 means at least three fragments were seen.
  EXPECT_GT(expected_sequence, 3u);
  if (c.video == "frag_v.mp4") {
    // In this layout each fragment must carry a base offset; the count proves that the check in
    // the loop was not skipped.
    EXPECT_EQ(base_offsets_checked, expected_sequence - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Fmp4Merge,
                         testing::Values(MergeCase{"AbsoluteBaseOffsets", "frag_v.mp4", "frag_a.mp4"},
                                         MergeCase{"DefaultBaseMoof", "frag_moof_v.mp4", "frag_moof_a.mp4"},
                                         MergeCase{"DashStypAndSidx", "frag_dash_v.mp4", "frag_dash_a.mp4"},
                                         MergeCase{"HlsSegmentsJoined", "hls_fmp4_v.mp4", "hls_fmp4_a.mp4"}),
                         [](const auto& p) { return p.param.name; });

std::vector<std::uint32_t> moof_tracks(const Box& root) {
  std::vector<std::uint32_t> tracks;
  for (const auto& b : root.children) {
    if (b.type == "moof") tracks.push_back(b.get("traf/tfhd").u32(4));
  }
  return tracks;
}

// One audio fragment without a decode time: video first, then audio, in file order.
TEST(Fmp4MergeOrder, FragmentWithoutTfdtPutsVideoFirst) {
  TempDir dir;
  auto audio = test::read_file(media_fixture("frag_moof_a.mp4"));
  Box aroot = test::read_boxes(media_fixture("frag_moof_a.mp4"));
  // Points into aroot, which must stay alive and unchanged while the pointer is used.
  const Box* second = nullptr;
  int seen = 0;
  for (const auto& b : aroot.children) {
    if (b.type == "moof" && ++seen == 2) second = &b;
  }
  ASSERT_NE(second, nullptr);
  const Box& tfdt = second->get("traf/tfdt");
  // Offset + 4 steps over the size field, so only the type changes. The box keeps its length and
  // no other byte moves, but a reader no longer finds a tfdt.
  std::copy_n("free", 4, audio.begin() + static_cast<std::ptrdiff_t>(tfdt.offset + 4));
  test::write_file(dir / "a.mp4", audio);

  auto out = dir / "out.mp4";
  ASSERT_TRUE(mux_fmp4_av(media_fixture("frag_moof_v.mp4"), dir / "a.mp4", out, 0).value());
  auto tracks = moof_tracks(test::read_boxes(out));
  ASSERT_FALSE(tracks.empty());
  // Sorted track numbers mean that all the 1s precede the 2s; interleaving would give something
  // like 1, 2, 1. The two checks after this prove that both tracks are present.
  EXPECT_TRUE(std::is_sorted(tracks.begin(), tracks.end())) << "video fragments first";
  EXPECT_EQ(tracks.front(), 1u);
  EXPECT_EQ(tracks.back(), 2u);
}

// Without a duration the video's own mehd (ffmpeg writes none for empty_moov) is kept or left out.
TEST(Fmp4MergeOrder, UnknownDurationWritesNoNewMehd) {
  TempDir dir;
  auto out = dir / "out.mp4";
  // Zero, negative and infinite lengths all count as unknown.
  for (double d : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
    ASSERT_TRUE(mux_fmp4_av(media_fixture("frag_moof_v.mp4"), media_fixture("frag_moof_a.mp4"), out, d).value());
    Box root = test::read_boxes(out);
    Box vroot = test::read_boxes(media_fixture("frag_moof_v.mp4"));
    EXPECT_EQ(root.get("moov").has("mvex/mehd"), vroot.get("moov").has("mvex/mehd")) << d;
  }
}

// Only the audio file has an ftyp: the output starts with it.
TEST(Fmp4MergeOrder, FtypTakenFromAudioWhenVideoHasNone) {
  TempDir dir;
  auto video = test::read_file(media_fixture("frag_moof_v.mp4"));
  Box vroot = test::read_boxes(media_fixture("frag_moof_v.mp4"));
  ASSERT_EQ(vroot.children[0].type, "ftyp");
  // Cutting bytes from the front moves every fragment. This fixture counts data positions from
  // each moof, so they still hold; absolute offsets would not.
  video.erase(video.begin(), video.begin() + static_cast<std::ptrdiff_t>(vroot.children[0].size));
  test::write_file(dir / "v.mp4", video);
  auto out = dir / "out.mp4";
  ASSERT_TRUE(mux_fmp4_av(dir / "v.mp4", media_fixture("frag_moof_a.mp4"), out, 2.0).value());
  Box root = test::read_boxes(out);
  Box aroot = test::read_boxes(media_fixture("frag_moof_a.mp4"));
  EXPECT_EQ(root.children[0].type, "ftyp");
  EXPECT_EQ(root.children[0].payload, aroot.children[0].payload);
  EXPECT_EQ(test::decode_errors(out), "");
}

TEST(Fmp4MergeDecline, InputsThatCannotBeMergedGiveFalseAndNoOutput) {
  TempDir dir;
  // A merged file has two tracks: it cannot be an input.
  ASSERT_TRUE(mux_fmp4_av(media_fixture("frag_moof_v.mp4"), media_fixture("frag_moof_a.mp4"), dir / "two.mp4", 2).value());
  // The first box takes 9 of the 12 bytes, and the 3 left over cannot hold an 8-byte header.
  test::write_file(dir / "junk.mp4", std::vector<std::uint8_t>{0, 0, 0, 9, 'f', 'r', 'e', 'e', 0, 0, 0, 0x40});
  test::expect_not_mergeable(mux_fmp4_av,
                             {
                                 {"plain mp4 without mvex", media_fixture("plain.mp4"), media_fixture("frag_a.mp4")},
                                 {"two tracks", dir / "two.mp4", media_fixture("frag_a.mp4")},
                                 {"malformed box list", dir / "junk.mp4", media_fixture("frag_a.mp4")},
                                 {"no moov in audio", media_fixture("frag_v.mp4"), dir / "junk.mp4"},
                             },
                             dir / "out.mp4");
  // A file that cannot be opened is an error, not a false, so the two outcomes stay distinct.
  auto missing = mux_fmp4_av(dir / "none.mp4", media_fixture("frag_a.mp4"), dir / "out.mp4", 2);
  ASSERT_FALSE(missing.has_value());
}

Bytes u32_bytes(std::uint32_t v) { return ByteWriter().u32(v).take(); }
Bytes u64_bytes(std::uint64_t v) { return ByteWriter().u64(v).take(); }

// The sequence number, the track and the base offset are written inside their
// own boxes only: a box too short for its field refuses the merge instead of
// overwriting the box after it.
TEST(Fmp4Boxes, MoofRewriteStaysInsideEachBox) {
  const Bytes tfdt = write_full_box("tfdt", 0, 0, u32_bytes(0));
  const Bytes trun = write_full_box("trun", 0, 1, concat({u32_bytes(0), u32_bytes(0)}));
  // The mfhd payload is passed whole, version and flags included, so that a case can cut it short.
  auto moof_of = [](ByteView mfhd_payload, std::initializer_list<ByteView> traf) {
    return mp4_box("moof", concat({mp4_box("mfhd", mfhd_payload), mp4_box("traf", concat(traf))}));
  };
  const Bytes full_mfhd = concat({u32_bytes(0), u32_bytes(7)});
  struct Case {
    const char* name;
    Bytes moof;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"whole boxes", moof_of(full_mfhd, {write_full_box("tfhd", 0, 1, concat({u32_bytes(9), u64_bytes(5000)})), trun}), true},
      {"mfhd without a sequence number", moof_of(u32_bytes(0), {write_full_box("tfhd", 0, 0, u32_bytes(9)), trun}), false},
      {"tfhd without a track", moof_of(full_mfhd, {write_full_box("tfhd", 0, 0, {}), tfdt}), false},
      {"base offset flagged but missing", moof_of(full_mfhd, {write_full_box("tfhd", 0, 1, u32_bytes(9)), trun}), false},
      {"tfhd after the traf, not in it",
       concat({moof_of(full_mfhd, {tfdt}), write_full_box("tfhd", 0, 0, u32_bytes(9))}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes moof = c.moof;
    // Stretches the moof over the whole buffer. In the last case this turns the appended tfhd into
    // a child of moof beside the traf; in the others the value stays the same.
    store_u32(moof.data(), static_cast<std::uint32_t>(moof.size()));
    Bytes before = moof;
    bool ok = rewrite_moof(moof, 8, 3, 2, 1000, 64);
    EXPECT_EQ(ok, c.ok);
    if (!ok) continue;
    // Only the three fields changed: mfhd's sequence, tfhd's track, the base offset.
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < moof.size(); ++i)
      if (moof[i] != before[i]) changed.push_back(i);
    // The moof header ends at 8, then the mfhd header and its version and flags take 8 + 4, giving
    // 20. The mfhd ends at 24; the traf header, the tfhd header and its version and flags add 8 +
    // 8 + 4, giving 44 for the track and 48 for the base offset.
    EXPECT_EQ(load_u32(moof.data() + 20), 3u);
    EXPECT_EQ(load_u32(moof.data() + 44), 2u);
    EXPECT_EQ(load_u64(moof.data() + 48), 5000u - 1000u + 64u);
    for (std::size_t i : changed) EXPECT_TRUE((i >= 20 && i < 24) || (i >= 44 && i < 56)) << i;
  }
}

// A size field of 0 on the last box runs to the end of the file.
TEST(Fmp4Boxes, LastBoxOfSizeZeroRunsToTheEnd) {
  TempDir dir;
  std::vector<std::uint8_t> bytes = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't', 1, 2, 3};
  test::write_file(dir / "f.mp4", bytes);
  auto in = InputFile::open(dir / "f.mp4").value();
  auto boxes = list_top_level_boxes(in).value();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[1].is("mdat"));
  // The file has 19 bytes and the free box takes 8, so the size reported is the real 11, not the
  // stored 0.
  EXPECT_EQ(boxes[1].size, 11u);
  // Inside a buffer, a remainder too short for a header makes the listing fail.
  Bytes buf = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0};
  EXPECT_FALSE(list_child_boxes(buf, 0).has_value());
}

}  // namespace
}  // namespace kvd::media
