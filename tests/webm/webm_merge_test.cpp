#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "ts2mp4/media_tools.h"
#include "webm/webm_merge.h"

namespace kvd::media {
namespace {

using test::media_fixture;
using test::TempDir;

// One element of a Matroska file, children listed for the master elements the checks look into.
struct Element {
  std::uint32_t id = 0;
  std::uint64_t offset = 0;  // of the element in the file
  std::uint64_t payload = 0;
  std::uint64_t size = 0;
  unsigned size_length = 0;
  std::vector<Element> children;

  std::vector<const Element*> all(std::uint32_t child) const {
    std::vector<const Element*> out;
    for (const auto& c : children) {
      if (c.id == child) out.push_back(&c);
    }
    return out;
  }
  const Element& get(std::uint32_t child) const {
    auto found = all(child);
    if (found.size() != 1) {
      ADD_FAILURE() << "expected one element " << std::hex << child << ", found " << found.size();
      static const Element none;
      return none;
    }
    return *found[0];
  }
};

bool is_master(std::uint32_t id) {
  switch (id) {
    case SEGMENT_ID: case SEEK_HEAD_ID: case SEEK_ID: case INFO_ID: case TRACKS_ID: case TRACK_ENTRY_ID:
    case CLUSTER_ID: case BLOCK_GROUP_ID: case CUES_ID: case CUE_POINT_ID: case CUE_TRACK_POSITIONS_ID: return true;
    default: return false;
  }
}

void parse(const Bytes& d, std::uint64_t at, std::uint64_t end, std::vector<Element>& out) {
  while (at < end) {
    Element e;
    e.offset = at;
    unsigned idlen = static_cast<unsigned>(std::countl_zero(d.at(at))) + 1;
    for (unsigned i = 0; i < idlen; ++i) e.id = (e.id << 8) | d.at(at + i);
    std::uint8_t first = d.at(at + idlen);
    e.size_length = static_cast<unsigned>(std::countl_zero(first)) + 1;
    e.size = first & (0xFFu >> e.size_length);
    for (unsigned i = 1; i < e.size_length; ++i) e.size = (e.size << 8) | d.at(at + idlen + i);
    e.payload = at + idlen + e.size_length;
    ASSERT_LE(e.payload + e.size, end) << "element " << std::hex << e.id << " runs past its parent";
    if (is_master(e.id)) parse(d, e.payload, e.payload + e.size, e.children);
    out.push_back(std::move(e));
    at = e.payload + e.size;
  }
}

std::uint64_t uint_of(const Bytes& d, const Element& e) { return ebml_uint(d, e.payload, e.payload + e.size); }

struct MergeCase {
  std::string name;
  std::string video;
  std::string audio;
  double duration;
};
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class WebmMerge : public testing::TestWithParam<MergeCase> {};

// The merged file plays both tracks frame for frame, and its index, sizes and
// track numbers are all its own and exact.
TEST_P(WebmMerge, JoinsBothTracks) {
  const auto& c = GetParam();
  TempDir dir;
  auto out = dir / "out.webm";
  auto video = media_fixture(c.video);
  auto audio = media_fixture(c.audio);
  auto r = mux_webm_av(video, audio, out, c.duration);
  ASSERT_TRUE(r.has_value()) << r.error().fmt();
  ASSERT_TRUE(*r);

  test::expect_merged(out, video, audio, {"vp9", "opus", 320, 48000, 2.0});

  auto mkv = test::run_tool({"mkvmerge", "-J", out.string()});
  ASSERT_EQ(mkv.status, 0) << mkv.out << mkv.err;
  auto j = nlohmann::json::parse(mkv.out);
  EXPECT_TRUE(j["container"]["recognized"].get<bool>());
  EXPECT_TRUE(j["errors"].empty()) << j["errors"].dump();
  EXPECT_TRUE(j["warnings"].empty()) << j["warnings"].dump();
  ASSERT_EQ(j["tracks"].size(), 2u);
  EXPECT_EQ(j["tracks"][0]["type"], "video");
  EXPECT_EQ(j["tracks"][0]["properties"]["number"], 1);
  EXPECT_EQ(j["tracks"][1]["type"], "audio");
  EXPECT_EQ(j["tracks"][1]["properties"]["number"], 2);

  Bytes d = test::read_file(out);
  std::vector<Element> top;
  parse(d, 0, d.size(), top);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].id, EBML_ID);
  const Element& seg = top[1];
  ASSERT_EQ(seg.id, SEGMENT_ID);
  EXPECT_EQ(seg.payload + seg.size, d.size());

  // The SeekHead points at Info, Tracks and Cues.
  ASSERT_FALSE(seg.children.empty());
  EXPECT_EQ(seg.children[0].id, SEEK_HEAD_ID);
  std::vector<std::uint32_t> targets;
  for (const Element* seek : seg.children[0].all(SEEK_ID)) {
    std::uint64_t pos = uint_of(d, seek->get(SEEK_POSITION_ID));
    const Element* at = nullptr;
    for (const auto& e : seg.children) {
      if (e.offset == seg.payload + pos) at = &e;
    }
    ASSERT_NE(at, nullptr) << "seek position " << pos;
    EXPECT_EQ(at->id, static_cast<std::uint32_t>(uint_of(d, seek->get(SEEK_ID_ID))));
    targets.push_back(at->id);
  }
  EXPECT_EQ(targets, (std::vector<std::uint32_t>{INFO_ID, TRACKS_ID, CUES_ID}));

  // The audio track became number 2, its UID too, and so did each of its blocks.
  auto entries = seg.get(TRACKS_ID).all(TRACK_ENTRY_ID);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(uint_of(d, entries[1]->get(TRACK_NUMBER_ID)), 2u);
  EXPECT_EQ(uint_of(d, entries[1]->get(TRACK_UID_ID)), 2u);

  std::uint64_t last_time = 0;
  bool last_was_audio = false;
  std::size_t video_clusters = 0;
  for (const Element* cl : seg.all(CLUSTER_ID)) {
    EXPECT_EQ(cl->size_length, 8u);
    std::uint64_t t = uint_of(d, cl->get(TIMECODE_ID));
    EXPECT_GE(t, last_time);
    auto blocks = cl->all(SIMPLE_BLOCK_ID);
    ASSERT_FALSE(blocks.empty());
    std::uint8_t track = d[blocks[0]->payload];
    for (const Element* b : blocks) EXPECT_EQ(d[b->payload], track) << "one input per cluster";
    bool is_audio = track == 0x82;
    EXPECT_TRUE(is_audio || track == 0x81);
    if (t == last_time && last_was_audio) {
      EXPECT_TRUE(is_audio) << "video first on equal times";
    }
    last_time = t;
    last_was_audio = is_audio;
    if (!is_audio) ++video_clusters;
  }
  EXPECT_EQ(seg.get(CUES_ID).all(CUE_POINT_ID).size(), video_clusters);

  const Element& info_el = seg.get(INFO_ID);
  const Element& dur = info_el.get(DURATION_ID);
  ASSERT_EQ(dur.size, 8u);
  double written = std::bit_cast<double>(ebml_uint(d, dur.payload, dur.payload + 8));
  if (std::isfinite(c.duration) && c.duration > 0) {
    EXPECT_DOUBLE_EQ(written, c.duration * 1000);
  } else {
    EXPECT_DOUBLE_EQ(written, static_cast<double>(last_time));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, WebmMerge,
                         testing::Values(MergeCase{"KnownSizes", "vp9.webm", "opus.webm", 2.0},
                                         MergeCase{"UnknownSizesFromAPipe", "vp9_pipe.webm", "opus_pipe.webm", 0},
                                         MergeCase{"MatroskaVideo", "vp9.mkv", "opus.webm", 2.0},
                                         MergeCase{"DashTracks", "dash_v.webm", "dash_a.webm", 2.0},
                                         MergeCase{"InfiniteDurationIsUnknown", "vp9.webm", "opus.webm",
                                                   std::numeric_limits<double>::infinity()}),
                         [](const auto& p) { return p.param.name; });

// Offset of the first `pattern` in `d`, the test fails without one.
std::size_t find_bytes(const Bytes& d, const Bytes& pattern) {
  auto it = std::search(d.begin(), d.end(), pattern.begin(), pattern.end());
  EXPECT_NE(it, d.end());
  return static_cast<std::size_t>(it - d.begin());
}

TEST(WebmMergeDecline, InputsThatCannotBeMergedGiveFalse) {
  TempDir dir;
  // Track number 126 leaves no one-byte number for the audio.
  Bytes video = test::read_file(media_fixture("vp9.webm"));
  video[find_bytes(video, {0xD7, 0x81, 0x01}) + 2] = 126;
  test::write_file(dir / "v126.webm", video);
  // Another element where the EBML header belongs.
  Bytes not_ebml = test::read_file(media_fixture("vp9.webm"));
  not_ebml[0] = 0x1B;
  test::write_file(dir / "not_ebml.webm", not_ebml);
  // Timecodes in other units.
  Bytes other_scale = test::read_file(media_fixture("opus.webm"));
  other_scale[find_bytes(other_scale, {0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40}) + 6] = 0x41;
  test::write_file(dir / "scale.webm", other_scale);
  // A merged file holds two track entries.
  ASSERT_TRUE(mux_webm_av(media_fixture("vp9.webm"), media_fixture("opus.webm"), dir / "two.webm", 2).value());
  test::expect_not_mergeable(mux_webm_av,
                             {
                                 {"video track number 126", dir / "v126.webm", media_fixture("opus.webm")},
                                 {"two track entries", dir / "two.webm", media_fixture("opus.webm")},
                                 {"no EBML header", dir / "not_ebml.webm", media_fixture("opus.webm")},
                                 {"timecode scales differ", media_fixture("vp9.webm"), dir / "scale.webm"},
                             },
                             dir / "out.webm");
  EXPECT_FALSE(mux_webm_av(dir / "none.webm", media_fixture("opus.webm"), dir / "out.webm", 2).has_value());
  // An MP4 starts with a byte no EBML header can start with: malformed data, an error.
  auto mp4 = mux_webm_av(media_fixture("frag_a.mp4"), media_fixture("opus.webm"), dir / "out.webm", 2);
  ASSERT_FALSE(mp4.has_value());
  EXPECT_EQ(mp4.error(), Error::keyed("err.file", {"webm"}));
}

// The audio fixture rewritten with a Segment of unknown size: its EBML header,
// Info and Tracks, then `middle`, then its clusters when `clusters` is set.
Bytes opus_with(ByteView middle, bool clusters) {
  Bytes opus = test::read_file(media_fixture("opus.webm"));
  std::vector<Element> top;
  parse(opus, 0, opus.size(), top);
  EXPECT_EQ(top.size(), 2u);
  auto whole = [&](const Element& e) { return ByteView(opus).subspan(e.offset, e.payload + e.size - e.offset); };
  ByteWriter w;
  w.bytes(whole(top.at(0)));
  w.u32(SEGMENT_ID).u8(0x01).u8(0xFF).u16(0xFFFF).u32(0xFFFFFFFF);  // unknown size: runs to the end
  w.bytes(whole(top.at(1).get(INFO_ID))).bytes(whole(top.at(1).get(TRACKS_ID))).bytes(middle);
  if (clusters)
    for (const Element* c : top.at(1).all(CLUSTER_ID)) w.bytes(whole(*c));
  return w.take();
}

// An audio cluster above 256 MiB is refused as bad data once the output is under way.
TEST(WebmMergeLimits, HugeAudioClusterIsAnError) {
  TempDir dir;
  ByteWriter w;
  w.bytes(opus_with({}, false));
  const std::uint64_t cluster_size = MAX_WEBM_RANGE + 1024;
  w.bytes(ebml_element_header(CLUSTER_ID, cluster_size)).bytes(ebml_uint_element(TIMECODE_ID, 0));
  std::uint64_t total = w.size() - 17 + cluster_size;  // the Timecode is part of the payload
  test::write_file(dir / "huge.webm", w.data());
  std::filesystem::resize_file(dir / "huge.webm", total);  // sparse: costs no disk
  auto out = dir / "out.webm";
  auto r = mux_webm_av(media_fixture("vp9.webm"), dir / "huge.webm", out, 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::keyed("err.file", {"webm"}));
  EXPECT_TRUE(std::filesystem::exists(out));
}

// Bytes this process has read so far, from the kernel's own count.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// Between the tracks and the clusters, 100,000 two-byte Void elements: each is
// walked over, but the file is read about once, not a buffer's worth per element.
TEST(WebmMergeLimits, ManyTinyElementsAreNotReadAgainEach) {
  TempDir dir;
  ByteWriter voids;
  for (int i = 0; i < 100000; ++i) voids.u8(0xEC).u8(0x80);
  const Bytes file = opus_with(voids.data(), true);
  test::write_file(dir / "voids.webm", file);

  const std::uint64_t before = bytes_read_so_far();
  ASSERT_TRUE(mux_webm_av(media_fixture("vp9.webm"), dir / "voids.webm", dir / "out.webm", 2).value());
  const std::uint64_t read = bytes_read_so_far() - before;
  EXPECT_LT(read, 16 * MIB) << "for inputs of " << file.size() << " bytes and the video";
  EXPECT_EQ(test::decode_errors(dir / "out.webm"), "");
}

TEST(WebmBlocks, RenumberReachesIntoBlockGroupsAndRefusesEmptyBlocks) {
  // SimpleBlock of track 1, BlockGroup holding a Block of track 1, SimpleBlock of track 3.
  Bytes cluster = {0xE7, 0x81, 0x00, 0xA3, 0x82, 0x81, 0x00, 0xA0, 0x84, 0xA1, 0x82, 0x81, 0x00, 0xA3, 0x81, 0x83};
  ASSERT_TRUE(renumber_blocks(cluster, 1, 2));
  EXPECT_EQ(cluster[5], 0x82);
  EXPECT_EQ(cluster[11], 0x82);
  EXPECT_EQ(cluster[15], 0x83);
  Bytes empty_block = {0xA3, 0x80, 0xE7, 0x81, 0x00};
  EXPECT_FALSE(renumber_blocks(empty_block, 1, 2));
  EXPECT_EQ(empty_block[2], 0xE7) << "the next element is left alone";
}

// Groups inside groups, far deeper than any stack: the Block at the bottom is no
// block of the cluster and is left as it is.
TEST(WebmBlocks, NestedBlockGroupsAreNotWalked) {
  constexpr std::size_t depth = 300000;
  constexpr std::size_t header = 9;  // one-byte ID, 8-byte size
  const Bytes block = {0xA1, 0x82, 0x81, 0x00};
  Bytes cluster;
  cluster.reserve(depth * header + block.size());
  for (std::size_t i = 0; i < depth; ++i) {
    Bytes h = ebml_element_header(BLOCK_GROUP_ID, (depth - 1 - i) * header + block.size());
    cluster.insert(cluster.end(), h.begin(), h.end());
  }
  cluster.insert(cluster.end(), block.begin(), block.end());
  ASSERT_TRUE(renumber_blocks(cluster, 1, 2));
  EXPECT_EQ(cluster.back(), 0x00);
  EXPECT_EQ(cluster[cluster.size() - 2], 0x81);
}

TEST(WebmElements, HeadersUseEightByteSizes) {
  EXPECT_EQ(ebml_element_header(0xA3, 5), (Bytes{0xA3, 0x01, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(ebml_element_header(CLUSTER_ID, 0x0102).size(), 12u);
  EXPECT_EQ(build_seek_head(1, 2, 3).size(), 138u);
  // Listing stops quietly at an element that does not fit.
  Bytes bytes = {0xE7, 0x81, 0x05, 0xA3, 0x85, 0x81};
  auto spans = ebml_children(bytes);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].id, TIMECODE_ID);
  EXPECT_EQ(ebml_uint(bytes, spans[0].payload_start, spans[0].payload_end), 5u);
}

}  // namespace
}  // namespace kvd::media
