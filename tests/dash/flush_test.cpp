// Every finishing road of HLS and DASH leaves its files on the disk: a power cut
// just after "done" must not find an empty result beside a deleted source. The
// test notes, at each fsync(2), what was flushed and which files the download's
// folder held at that moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include "dash/download.h"
#include "hls/download.h"
#include "support/files.h"
#include "support/fsync_hook.h"
#include "support/nginx.h"
#include "support/process.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;
using Flush = test::FlushRecord::Flush;
using Args = std::vector<std::string>;

// Runs ffmpeg to the end and puts what it printed into the failure message. ASSERT_EQ leaves only
// this helper, so a caller carries on after a failed run with the failure already recorded.
void ffmpeg(const Args& args) {
  test::TempDir dir("kvd-ffmpeg");
  // With -nostdin and -y ffmpeg neither waits for a key nor asks before overwriting a file, which
  // would hang the suite.
  Args argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const int status = test::run_program(argv, dir / "out");
  ASSERT_EQ(status, 0) << (fs::exists(dir / "out") ? test::read_file(dir / "out") : "");
}

// Input 0 is the picture, 2 seconds at 25 frames a second, and input 1 the tone. The maps "0:v"
// and "1:a" in hls_renditions rely on this order.
const Args SOURCES = {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2"};
// "-g 25" at 25 frames a second allows at most one second between keyframes, so the muxers can cut
// near the one-second segment length they are given.
const Args H264_AAC = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac"};
const Args VP9_OPUS = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "25", "-c:a", "libopus"};

// Keeps the order of the parts, which matters to ffmpeg: an option applies to the next file named
// after it, so inputs come first and the output path last.
Args joined(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A video and an audio rendition in `dir`/out_0 and out_1, with master.m3u8.
void hls_renditions(const fs::path& dir, const Args& extra, const std::string& segment) {
  fs::create_directories(dir);
  // ffmpeg replaces %v by the number of the variant: 0 is the video, 1 the audio. The shared
  // "agroup:aud" makes the master playlist list the audio as a rendition of the video instead of a
  // stream of its own.
  ffmpeg(joined({SOURCES, {"-map", "0:v", "-map", "1:a"}, H264_AAC, extra,
                 {"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "-master_pl_name", "master.m3u8",
                  "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,default:yes,language:en",
                  "-hls_segment_filename", (dir / "out_%v" / segment).string(), (dir / "out_%v" / "index.m3u8").string()}}));
}

void dash_manifest(const fs::path& dir, const Args& codecs, const Args& layout) {
  fs::create_directories(dir);
  // Set 0 takes the video and set 1 the audio, so "stream0" in a file name means video and
  // "stream1" audio. The hand-written manifest in SetUpTestSuite depends on those names.
  ffmpeg(joined({SOURCES, codecs, {"-f", "dash", "-seg_duration", "1", "-adaptation_sets", "id=0,streams=v id=1,streams=a"},
                 layout, {(dir / "index.mpd").string()}}));
}

// A set, because directory_iterator gives no fixed order. Sorting also puts the zero-padded chunk
// names into playing order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A subset test: further names in the folder are allowed, and an empty `wanted` is held by any
// folder.
bool holds(const std::set<std::string>& names, const std::vector<std::string>& wanted) {
  return std::ranges::all_of(wanted, [&](const std::string& n) { return names.contains(n); });
}

class StreamFlush : public ::testing::Test {
 protected:
  // Runs once for the suite, and the order counts: mixed.m3u8 points into fmaster, and the dmixed
  // manifest lists the chunks that ffmpeg has already left in dwebm.
  static void SetUpTestSuite() {
    nginx_ = new test::Nginx();
    const fs::path root = nginx_->root();
    fs::create_directories(root / "ts");
    ffmpeg(joined({SOURCES, H264_AAC,
                   {"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_segment_filename",
                    (root / "ts" / "seg%03d.ts").string(), (root / "ts" / "index.m3u8").string()}}));
    hls_renditions(root / "master", {}, "seg%03d.ts");
    hls_renditions(root / "fmaster", {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"},
                   "seg%03d.m4s");
    // A subtitle track beside the transport streams.
    test::write_file(root / "master" / "subs" / "en.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello\n");
    test::write_file(root / "master" / "subs" / "en.m3u8",
                     "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nen.vtt\n#EXT-X-ENDLIST\n");
    // Both variants start from this one unchanged text, so subs.m3u8 has no fragmented audio and
    // mixed.m3u8 no subtitles.
    std::string master = test::read_file(root / "master" / "master.m3u8");
    std::string with_subs = master;
    // The position must exist: with no such tag find gives npos, and insert then throws
    // std::out_of_range.
    with_subs.insert(with_subs.find("#EXT-X-STREAM-INF"),
                     "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"en\",URI=\"subs/en.m3u8\"\n");
    // The match ends at the line break, so the attribute lands on the tag line and not on the
    // address below it. Its value must equal the GROUP-ID inserted above.
    with_subs = std::regex_replace(with_subs, std::regex("(#EXT-X-STREAM-INF:[^\n]*)"), "$1,SUBTITLES=\"subs\"");
    test::write_file(root / "master" / "subs.m3u8", with_subs);
    // Transport-stream video with fragmented-MP4 audio: no merge, the audio goes beside.
    test::write_file(root / "master" / "mixed.m3u8",
                     std::regex_replace(master, std::regex("URI=\"out_1/index.m3u8\""),
                                        "URI=\"../fmaster/out_1/index.m3u8\""));

    // "-single_file 1" puts each track into one file, which gives dmixed its index-stream0.mp4.
    dash_manifest(root / "dmp4", H264_AAC, {"-use_template", "0", "-single_file", "1"});
    dash_manifest(root / "dwebm", VP9_OPUS, {"-dash_segment_type", "webm"});
    // MP4 video with WebM audio: the audio goes beside, a subtitle track too.
    std::string audio = "<AdaptationSet mimeType=\"audio/webm\"><Representation bandwidth=\"10\"><SegmentList>"
                        "<Initialization sourceURL=\"../dwebm/init-stream1.webm\"/>";
    for (const auto& f : names_in(root / "dwebm"))
      if (f.starts_with("chunk-stream1-")) audio += "<SegmentURL media=\"../dwebm/" + f + "\"/>";
    audio += "</SegmentList></Representation></AdaptationSet>";
    test::write_file(root / "dmixed" / "sub.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n");
    // Relative addresses resolve against /dmixed/m.mpd, so "../dmp4/index-stream0.mp4" leads to
    // the file in dmp4.
    test::write_file(root / "dmixed" / "m.mpd",
                     "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                     "mediaPresentationDuration=\"PT2S\"><Period>"
                     "<AdaptationSet mimeType=\"video/mp4\"><Representation bandwidth=\"1000\"><BaseURL>"
                     "../dmp4/index-stream0.mp4</BaseURL><SegmentBase indexRange=\"0-99\"/></Representation>"
                     "</AdaptationSet>" + audio +
                     "<AdaptationSet mimeType=\"text/vtt\" lang=\"en\"><Representation><BaseURL>sub.vtt</BaseURL>"
                     "</Representation></AdaptationSet></Period></MPD>\n");
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }

  static test::Nginx* nginx_;
};
test::Nginx* StreamFlush::nginx_ = nullptr;

// A file made from others: its name at the end, the name it was written under,
// and what it was made from.
struct Made {
  // In the first case below a.mp4.part is remuxed into a.mp4.part.mp4 (`working`), which ends as
  // a.mp4 (`file`).
  std::string file, working;
  std::vector<std::string> sources;
};

// The order of events is proved from snapshots: if a flush saw the sources in the folder, they had
// not been deleted by then. So no delete or rename has to be watched.
TEST_F(StreamFlush, EveryResultIsOnTheDiskBeforeItsSourcesGoAndAfterItsRename) {
  using Download = Status (*)(std::string_view, const fs::path&, const DownloadOptions&, Progress&);
  struct Case {
    const char* road;
    Download download;
    const char* path;
    const char* dest;
    std::set<std::string> finals;  // the folder at the end
    std::vector<Made> made;
  };
  const Download hls = hls::download_hls, dash = dash::download_dash;
  // An empty `made` means that no result is built from other working files, so just the checks on
  // `finals` and on the last folder flush apply. Side files such as c.en.vtt are likewise covered
  // by `finals` alone.
  const std::vector<Case> cases = {
      {"HLS transport stream remuxed", hls, "/ts/index.m3u8", "a.mp4", {"a.mp4"},
       {{"a.mp4", "a.mp4.part.mp4", {"a.mp4.part"}}}},
      {"HLS transport stream kept", hls, "/ts/index.m3u8", "b.ts", {"b.ts"}, {}},
      {"HLS two transport streams merged, subtitles beside", hls, "/master/subs.m3u8", "c.mp4", {"c.mp4", "c.en.vtt"},
       {{"c.mp4", "c.mp4.part.mp4", {"c.mp4.part", "c.mp4.part.a"}}}},
      {"HLS fragmented MP4 merged", hls, "/fmaster/master.m3u8", "d.mp4", {"d.mp4"},
       {{"d.mp4", "d.mp4.part.mp4", {"d.mp4.part", "d.mp4.part.a"}}}},
      {"HLS video remuxed alone, audio beside", hls, "/master/mixed.m3u8", "e.mp4", {"e.mp4", "e.audio.m4a"},
       {{"e.mp4", "e.mp4.part.mp4", {"e.mp4.part"}}}},
      {"DASH MP4 merged", dash, "/dmp4/index.mpd", "f.mp4", {"f.mp4"},
       {{"f.mp4", "f.mp4.part", {"f.mp4.part.v", "f.mp4.part.a"}}}},
      {"DASH WebM merged", dash, "/dwebm/index.mpd", "g.webm", {"g.webm"},
       {{"g.webm", "g.webm.part", {"g.webm.part.v", "g.webm.part.a"}}}},
      {"DASH audio and subtitles beside", dash, "/dmixed/m.mpd", "h.mp4", {"h.mp4", "h.audio.webm", "h.en.vtt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    test::TempDir out("kvd-flush");
    // Optional, so that the record can be ended by hand before the checks, while the temporary
    // folder still exists.
    std::optional<test::FlushRecord> record(out.path());
    Progress progress;
    const Status st = c.download(nginx_->url(c.path), out / c.dest, DownloadOptions{}, progress);
    const std::vector<Flush> flushes = record->take();
    record.reset();
    ASSERT_TRUE(st) << st.error().fmt();
    ASSERT_EQ(names_in(out.path()), c.finals);

    auto flushes_of = [&](const fs::path& path) {
      EXPECT_TRUE(fs::exists(path)) << path;
      return test::FlushRecord::of(flushes, path);
    };
    // On POSIX systems flushing a file does not promise that its name is on the disk; that takes
    // an fsync of the folder. Hence the two kinds of flushes are checked apart.
    const auto folder_flushes = flushes_of(out.path());
    auto data_flushes_of = [&](const std::string& name) { return flushes_of(out / name); };

    for (const std::string& name : c.finals) EXPECT_FALSE(data_flushes_of(name).empty()) << name << ": never flushed";
    for (const Made& m : c.made) {
      auto with_sources = [&](const Flush* f) { return holds(f->names, m.sources); };
      // One single flush must have seen all sources: for d.mp4 both d.mp4.part and d.mp4.part.a.
      EXPECT_TRUE(std::ranges::any_of(data_flushes_of(m.file), with_sources))
          << m.file << ": not on the disk before what it was made from was deleted";
      std::vector<std::string> named = m.sources;
      named.push_back(m.working);
      // The same for the name: some folder flush must have seen the working file and its sources
      // together. Otherwise a power cut could keep the deletion and lose the new name.
      EXPECT_TRUE(std::ranges::any_of(folder_flushes, [&](const Flush* f) { return holds(f->names, named); }))
          << m.working << ": its name was not on the disk before what it was made from was deleted";
    }
    // back() on an empty vector is undefined, so this case ends here; `continue` rather than an
    // ASSERT lets the remaining roads run.
    if (folder_flushes.empty()) {
      ADD_FAILURE() << "the folder was never flushed";
      continue;
    }
    // Exact equality, not holds(): at the last folder flush no working name may be left and no
    // final name may be absent.
    EXPECT_EQ(folder_flushes.back()->names, c.finals) << "the last renames were not flushed";
  }
}

}  // namespace
}  // namespace kvd
