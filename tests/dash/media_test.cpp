// Whole DASH downloads of ffmpeg-made manifests served by nginx, checked with
// ffprobe and a full decode; the engine's probe and dispatcher on top.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "dash/download.h"
#include "dash/engine.h"
#include "engine/dispatch.h"
#include "engine/probe.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"

namespace kvd::dash {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A status of -1 stands until the program has been run.
struct Ran {
  int status = -1;
  std::string output;
};
// Hands the exit status back instead of asserting it, so each caller decides what a failure means.
// The output stays empty when the program left no output file.
Ran run(const Args& argv) {
  test::TempDir dir("kvd-tool");
  Ran r;
  r.status = test::run_program(argv, dir / "out");
  if (fs::exists(dir / "out")) r.output = test::read_file(dir / "out");
  return r;
}

// Streams of `file` as "type:codec" in order.
std::vector<std::string> streams(const fs::path& file) {
  // ffprobe prints the codec name before the type whatever order is asked for, as in "h264,video".
  // The loop below swaps the two halves at the comma and gives "video:h264".
  auto r = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0",
                file.string()});
  std::vector<std::string> out;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    // A line without a comma, such as a blank one, is no stream and is dropped.
    if (comma != std::string::npos) out.push_back(line.substr(comma + 1) + ":" + line.substr(0, comma));
  }
  return out;
}

std::string decode_errors(const fs::path& file) {
  // Decodes the whole file and throws the frames away; "-v error" keeps anything milder out of the
  // output, so an empty result means a full decode without complaint. A failing exit that printed
  // nothing still shows, as " (exit 1)" for instance.
  auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"});
  return r.output + (r.status == 0 ? "" : " (exit " + std::to_string(r.status) + ")");
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order. The tests compare whole vectors and build segment
  // lists from this result, so it has to be sorted.
  std::sort(out.begin(), out.end());
  return out;
}

// The audio encoder must stay the last element: make_dash takes it with codecs.back() when there
// is no video.
const Args MP4_CODECS = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac"};
const Args WEBM_CODECS = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "25", "-c:a", "libopus"};

// ffmpeg writes a 2-second manifest into `dir`/index.mpd.
void make_dash(const fs::path& dir, const Args& codecs, const Args& layout, bool audio_only = false) {
  fs::create_directories(dir);
  Args argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  // Without this input the tone becomes input 0, and the video options have to be left out as
  // well, which is why just "-c:a" and the encoder are added below.
  if (!audio_only) argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2"});
  argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=2"});
  if (audio_only) argv.insert(argv.end(), {"-c:a", codecs.back()});
  else argv.insert(argv.end(), codecs.begin(), codecs.end());
  // The sets must match the streams that exist. With both tracks, "stream0" in the file names is
  // video and "stream1" audio; the resume test and the hand-written manifests count on that.
  argv.insert(argv.end(), {"-f", "dash", "-seg_duration", "1", "-adaptation_sets",
                           audio_only ? "id=0,streams=a" : "id=0,streams=v id=1,streams=a"});
  // The layout options belong to the DASH output, so they go before its path, which has to be the
  // last argument.
  argv.insert(argv.end(), layout.begin(), layout.end());
  argv.push_back((dir / "index.mpd").string());
  auto r = run(argv);
  ASSERT_EQ(r.status, 0) << r.output;
}

class DashMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Comes before any test, since the last one reaches DASH through the general probe and
    // dispatcher, while get() calls download_dash directly.
    dash::register_engine();
    nginx_ = new test::Nginx();
    const fs::path root = nginx_->root();
    // Later tests read these folders: "timeline" is copied by the resume test, "single" and "webm"
    // are pointed at by hand-written manifests. Tests that need other content make a folder of
    // their own, so the order of tests does not matter.
    make_dash(root / "timeline", MP4_CODECS, {"-use_template", "1", "-use_timeline", "1"});
    make_dash(root / "numbered", MP4_CODECS, {"-use_template", "1", "-use_timeline", "0"});
    make_dash(root / "list", MP4_CODECS, {"-use_template", "0"});
    make_dash(root / "single", MP4_CODECS, {"-use_template", "0", "-single_file", "1"});
    make_dash(root / "webm", WEBM_CODECS, {"-dash_segment_type", "webm"});
    make_dash(root / "audio", MP4_CODECS, {}, true);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }

  // Hands the Status back unchecked, because one test expects the first download to fail.
  Status get(const std::string& path, const fs::path& dest) {
    Progress progress;
    return download_dash(nginx_->url(path), dest, options_, progress);
  }

  // One server for the whole suite, so its access log grows from test to test. The two members
  // below are made anew for each test, as gtest builds a new fixture object each time.
  static test::Nginx* nginx_;
  DownloadOptions options_;
  test::TempDir out_{"kvd-dash"};
};
test::Nginx* DashMedia::nginx_ = nullptr;

// Runs the same check over templates with and without a timeline, an explicit list, single files,
// WebM and a manifest with audio alone.
TEST_F(DashMedia, MergesVideoAndAudioOfEveryLayout) {
  struct Case {
    const char* folder;
    const char* name;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"timeline", "t.mp4", {"video:h264", "audio:aac"}},
      {"numbered", "n.mp4", {"video:h264", "audio:aac"}},
      {"list", "l.mp4", {"video:h264", "audio:aac"}},
      {"single", "s.mp4", {"video:h264", "audio:aac"}},
      {"webm", "w.webm", {"video:vp9", "audio:opus"}},
      {"audio", "a.m4a", {"audio:aac"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // A folder that does not exist yet is made first.
    const fs::path dest = out_ / c.folder / c.name;
    // Each layout has a folder of its own under out_, so the listing below shows the files of one
    // download and nothing from the case before.
    auto st = get(std::string("/") + c.folder + "/index.mpd", dest);
    ASSERT_TRUE(st) << st.error().fmt();
    EXPECT_EQ(streams(dest), c.want);
    EXPECT_EQ(decode_errors(dest), "");
    EXPECT_EQ(files_in(dest.parent_path()), std::vector<std::string>{c.name});  // no working file stays
  }
}

// A manifest of our own that points at the files of the ffmpeg-made ones.
void write_manifest(const fs::path& path, const std::string& sets) {
  test::write_file(path, "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                         "mediaPresentationDuration=\"PT2S\"><Period>" + sets + "</Period></MPD>\n");
}

// A representation that is one whole file, whatever segment index it declares.
std::string whole_file_set(const std::string& mime, const std::string& file) {
  return "<AdaptationSet mimeType=\"" + mime + "\"><Representation bandwidth=\"1000\"><BaseURL>" + file +
         "</BaseURL><SegmentBase indexRange=\"0-99\"/></Representation></AdaptationSet>";
}

// The manifest names the finished single files as whole files, and the server log shows how they
// were fetched.
TEST_F(DashMedia, WholeFileRepresentationIsFetchedInRanges) {
  fs::create_directories(nginx_->root() / "whole");
  write_manifest(nginx_->root() / "whole" / "m.mpd", whole_file_set("video/mp4", "../single/index-stream0.mp4") +
                                                         whole_file_set("audio/mp4", "../single/index-stream1.mp4"));
  const fs::path dest = out_ / "s.mp4";
  // Entries up to here belong to earlier tests or the setup, so the count starts behind them.
  const std::size_t before = nginx_->access_log().size();
  auto st = get("/whole/m.mpd", dest);
  ASSERT_TRUE(st) << st.error().fmt();
  EXPECT_EQ(streams(dest), (std::vector<std::string>{"video:h264", "audio:aac"}));
  EXPECT_EQ(decode_errors(dest), "");
  const auto log = nginx_->access_log();
  std::size_t ranged = 0, whole = 0;
  for (std::size_t i = before; i < log.size(); ++i) {
    // The manifest itself may be fetched whole and does not count.
    if (log[i].target.ends_with(".mpd")) continue;
    (log[i].status == "206" ? ranged : whole)++;
  }
  // 206 is the answer to a range request; any other status, an error too, counts as `whole` and
  // fails here.
  EXPECT_EQ(whole, 0u);
  EXPECT_GE(ranged, 4u);  // a size request and the pieces, per track
}

// Covers three things in one download: audio that cannot go into the MP4, a side file whose name
// is taken, and a subtitle that cannot be fetched.
TEST_F(DashMedia, UnmergeableAudioBecomesASideFileBesideExistingOnes) {
  // MP4 video with WebM audio from an explicit list of the ffmpeg-made chunks.
  std::string audio = "<AdaptationSet mimeType=\"audio/webm\"><Representation bandwidth=\"10\"><SegmentList>"
                      "<Initialization sourceURL=\"../webm/init-stream1.webm\"/>";
  // files_in is sorted and the numbers are zero-padded, so the chunks are listed in playing order.
  // The prefix keeps the initialisation file out.
  for (const auto& f : files_in(nginx_->root() / "webm"))
    if (f.starts_with("chunk-stream1-")) audio += "<SegmentURL media=\"../webm/" + f + "\"/>";
  audio += "</SegmentList></Representation></AdaptationSet>";
  // `lang` is pasted straight behind the mimeType, so a caller has to bring the leading space, as
  // in " lang=\"en\"".
  auto subtitle = [](std::string lang, std::string file) {
    return "<AdaptationSet mimeType=\"text/vtt\"" + lang + "><Representation><BaseURL>" + file +
           "</BaseURL></Representation></AdaptationSet>";
  };
  fs::create_directories(nginx_->root() / "mixed");
  // The set without a language becomes m.1.vtt and the English one m.en.vtt. The German file does
  // not exist on the server: that must cost its subtitle and not the download.
  write_manifest(nginx_->root() / "mixed" / "m.mpd",
                 whole_file_set("video/mp4", "../single/index-stream0.mp4") + audio + subtitle("", "sub.vtt") +
                     subtitle(" lang=\"en\"", "sub.vtt") + subtitle(" lang=\"de\"", "missing.vtt"));
  test::write_file(nginx_->root() / "mixed" / "sub.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n");

  // Takes the name the side file would get, so the download has to choose "m.audio (2).webm" and
  // leave this text as it is.
  test::write_file(out_ / "m.audio.webm", "not ours");
  const fs::path dest = out_ / "m.mp4";
  auto st = get("/mixed/m.mpd", dest);
  ASSERT_TRUE(st) << st.error().fmt();
  EXPECT_EQ(test::read_file(out_ / "m.audio.webm"), "not ours");
  EXPECT_EQ(streams(dest), std::vector<std::string>{"video:h264"});
  EXPECT_EQ(streams(out_ / "m.audio (2).webm"), std::vector<std::string>{"audio:opus"});
  EXPECT_EQ(decode_errors(out_ / "m.audio (2).webm"), "");
  // The full listing also proves that no m.de.vtt and no working file is left. The numbered name
  // sorts first because a space comes before a dot.
  EXPECT_EQ(files_in(out_.path()), (std::vector<std::string>{"m.1.vtt", "m.audio (2).webm", "m.audio.webm",
                                                             "m.en.vtt", "m.mp4"}));
  EXPECT_NE(test::read_file(out_ / "m.en.vtt").find("hello"), std::string::npos);
}

// The first run fails on a hidden audio chunk, the second finds it again; the server log of the
// second run tells what was fetched twice.
TEST_F(DashMedia, FailedAudioTrackResumesWithoutFetchingTheVideoAgain) {
  const fs::path site = nginx_->root() / "resume";
  fs::create_directories(site);
  for (const auto& f : files_in(nginx_->root() / "timeline")) fs::copy_file(nginx_->root() / "timeline" / f, site / f);
  // Renamed instead of deleted, so the server answers with an error now and the chunk can come
  // back later. "stream1" is the audio track.
  const fs::path hidden = site / "chunk-stream1-00002.m4s.away";
  fs::rename(site / "chunk-stream1-00002.m4s", hidden);

  const fs::path dest = out_ / "r.mp4";
  auto st = get("/resume/index.mpd", dest);
  ASSERT_FALSE(st);
  // After the failure both tracks keep their data file and the .dash file beside it, the finished
  // video too. The second run needs them to skip what it already has.
  EXPECT_EQ(files_in(out_.path()), (std::vector<std::string>{"r.mp4.part.a", "r.mp4.part.a.dash", "r.mp4.part.v",
                                                             "r.mp4.part.v.dash"}));
  // Counted after the failed run, whose video requests must not be taken for those of the second.
  const std::size_t before = nginx_->access_log().size();
  fs::rename(hidden, site / "chunk-stream1-00002.m4s");
  st = get("/resume/index.mpd", dest);
  ASSERT_TRUE(st) << st.error().fmt();
  const auto log = nginx_->access_log();
  // The initialisation and the chunks of the video carry "stream0" in their names, so one hit is a
  // video request made again. The manifest has no such name and may be fetched twice.
  for (std::size_t i = before; i < log.size(); ++i) EXPECT_EQ(log[i].target.find("stream0"), std::string::npos) << log[i].target;
  EXPECT_EQ(streams(dest), (std::vector<std::string>{"video:h264", "audio:aac"}));
  EXPECT_EQ(decode_errors(dest), "");
  // Success clears away the four working files listed above.
  EXPECT_EQ(files_in(out_.path()), std::vector<std::string>{"r.mp4"});
}

TEST_F(DashMedia, ProbeAndDispatcherTakeTheDashRoad) {
  // A manifest has no size of its own to report and is not resumable as a file. The name takes its
  // extension from the tracks: index.mpd with WebM tracks becomes index.webm.
  auto info = probe_url(nginx_->url("/webm/index.mpd"), options_);
  ASSERT_TRUE(info) << info.error().fmt();
  EXPECT_TRUE(info->is_dash);
  EXPECT_FALSE(info->is_hls);
  EXPECT_FALSE(info->resumable);
  EXPECT_FALSE(info->size);
  EXPECT_EQ(info->name, "index.webm");

  Progress progress;
  const fs::path dest = out_ / info->name;
  // The probe's result is passed on, so the dispatcher works from the same findings as checked
  // above.
  auto st = download_dispatch(nginx_->url("/webm/index.mpd"), dest, options_, progress, *info);
  ASSERT_TRUE(st) << st.error().fmt();
  EXPECT_EQ(streams(dest), (std::vector<std::string>{"video:vp9", "audio:opus"}));

  // Refusals the probe passes on, and a text that only looks like a manifest by its name.
  fs::create_directories(nginx_->root() / "refused");
  write_manifest(nginx_->root() / "refused" / "drm.mpd",
                 "<AdaptationSet mimeType=\"video/mp4\"><ContentProtection schemeIdUri=\"urn:uuid:9a04f079-9840\"/>"
                 "<Representation/></AdaptationSet>");
  // A live DASH manifest is refused with the key that HLS uses.
  test::write_file(nginx_->root() / "refused" / "live.mpd", "<MPD type=\"dynamic\"><Period/></MPD>");
  // The long comment pushes the MPD element to character 5028. fetch_mpd then refuses the text as
  // no manifest, while probe_url takes it for an ordinary file instead of failing.
  test::write_file(nginx_->root() / "refused" / "late.mpd",
                   "<?xml version=\"1.0\"?><!--" + std::string(5000, 'x') + "-->" +
                       "<MPD><Period><AdaptationSet mimeType=\"video/mp4\"><Representation/></AdaptationSet>"
                       "</Period></MPD>");
  auto drm = probe_url(nginx_->url("/refused/drm.mpd"), options_);
  ASSERT_FALSE(drm);
  EXPECT_EQ(drm.error().key(), "err.dash_drm");
  EXPECT_EQ(drm.error().args(), std::vector<std::string>{"PlayReady"});
  auto live = probe_url(nginx_->url("/refused/live.mpd"), options_);
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().key(), "err.hls_live");
  auto late = fetch_mpd(nginx_->url("/refused/late.mpd"), options_);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().args(), std::vector<std::string>{"MPD"});
  auto plain = probe_url(nginx_->url("/refused/late.mpd"), options_);
  ASSERT_TRUE(plain) << plain.error().fmt();
  EXPECT_FALSE(plain->is_dash);
}

}  // namespace
}  // namespace kvd::dash
