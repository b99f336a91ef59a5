// Whole HLS downloads of ffmpeg-made streams served by nginx, checked with
// ffprobe and a full decode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <regex>
#include <set>
#include <thread>

#include "hls/download.h"
#include "hls/fetch.h"
#include "hls/playlist.h"
#include "hls/segments.h"
#include "hls/state.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/test_server.h"

namespace kvd::hls {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Three seconds of picture and tone. At 25 frames a second, the keyframe distance of 25 in X264
// puts a keyframe on each full second, where `-hls_time 1` wants to cut.
const Args INPUTS = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=3"};
const Args X264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25"};

// Puts the common ffmpeg flags in front of the given parts, in order. `-nostdin` keeps ffmpeg from
// reading the terminal of the test run, and `-y` lets it overwrite without asking.
Args join(std::initializer_list<Args> parts) {
  Args out = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string slurp(const fs::path& p) { return test::read_file(p); }

struct Ran {
  int status = -1;
  std::string output;  // stdout and stderr
};
// The output goes to a file in a temporary directory that lives just as long as this call, so the
// text is read into the result before returning. If the program left no file, the output stays
// empty and the status has to tell.
Ran run(const Args& argv) {
  test::TempDir dir("kvd-tool");
  const auto out = dir / "out";
  Ran r;
  r.status = test::run_program(argv, out);
  if (fs::exists(out)) r.output = slurp(out);
  return r;
}

// A fatal assertion leaves just the function it stands in. After a failed run the test is marked
// as failed, but hls() and make_fixtures() still go on to their next step.
void ffmpeg(const Args& argv) {
  auto r = run(argv);
  ASSERT_EQ(r.status, 0) << r.output;
}

// What a full decode complains about; empty for a clean file.
std::string decode_errors(const fs::path& file) {
  // `-xerror` makes ffmpeg exit with a failure on an error, and the null output decodes without
  // writing a file. The exit status is added to the text, so a run that fails silently does not
  // pass for a clean one.
  auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"});
  return r.output + (r.status == 0 ? "" : " (exit " + std::to_string(r.status) + ")");
}

struct Stream {
  std::string type, codec;
  int width = 0;
};
struct Probe {
  std::vector<Stream> streams;
  double duration = 0;
  // Points into `streams`, so the Probe has to outlive the result; null when no stream has that
  // type.
  const Stream* first(const std::string& type) const {
    for (const auto& s : streams)
      if (s.type == type) return &s;
    return nullptr;
  }
};
// Reads ffprobe's key=value lines. A [STREAM] line opens a new entry and the keys after it fill
// the last one: codec_name=h264 and width=320 after the first [STREAM] describe stream 0. The
// duration comes from the format section and belongs to the whole file.
Probe probe(const fs::path& file) {
  auto r = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width:format=duration", "-of",
                "default=nw=0", file.string()});
  Probe p;
  std::istringstream lines(r.output);
  for (std::string l; std::getline(lines, l);) {
    if (l == "[STREAM]") p.streams.emplace_back();
    auto eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string k = l.substr(0, eq), v = l.substr(eq + 1);
    // ffprobe writes N/A for an unknown value, and std::stod would throw on it.
    if (k == "duration" && v != "N/A") p.duration = std::stod(v);
    // The lines below use back(), which needs at least one opened stream.
    if (p.streams.empty()) continue;
    if (k == "codec_type") p.streams.back().type = v;
    if (k == "codec_name") p.streams.back().codec = v;
    if (k == "width" && v != "N/A") p.streams.back().width = std::stoi(v);
  }
  return p;
}

// The files a playlist names (byte ranges ignored), joined in order.
std::string joined_segments(const fs::path& playlist) {
  std::string text = slurp(playlist), out;
  std::istringstream lines(text);
  std::string line, last;
  for (std::string l; std::getline(lines, l);) {
    // The prefix is 16 characters long, so the name starts at 16 and ends before the next quote.
    // For init.mp4 that quote is at 24, which gives 8 characters. The init section goes in where
    // its tag stands, ahead of the segments that need it.
    if (l.starts_with("#EXT-X-MAP:URI=\"")) out += slurp(playlist.parent_path() / l.substr(16, l.find('"', 16) - 16));
    if (l.empty() || l[0] == '#') continue;
    out += slurp(playlist.parent_path() / l);
  }
  return out;
}

// One nginx and one set of encoded streams serve the whole suite, because encoding them for each
// test would be slow. The output directory, options and progress are ordinary members, so each
// test starts with new ones.
class HlsMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::NginxOptions o;
    o.extra.emplace_back();  // another origin, same files
        // The server comes first: the fixtures are written below its root, and one playlist
        // contains the address of its second origin.
        nginx_ = new test::Nginx(o);
    make_fixtures(nginx_->root());
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }

  // Encodes the standard inputs into `dir` as an on-demand playlist named index.m3u8. ffmpeg
  // applies options to the output that follows them, so the playlist's path has to stay last,
  // after `extra` and `base`.
  static void hls(const fs::path& dir, const Args& extra, const std::string& segment = "seg%03d.ts") {
    fs::create_directories(dir);
    Args base = {"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_segment_filename",
                 (dir / segment).string()};
    auto argv = join({INPUTS, X264, {"-c:a", "aac"}, extra, base, {(dir / "index.m3u8").string()}});
    ffmpeg(argv);
  }

  // Writes the streams below the server's root. The order matters near the end: mixed.m3u8 is made
  // from the master playlist after the subtitle tags went in, and it points to audio that the
  // fmaster step encodes.
  static void make_fixtures(const fs::path& root) {
    // B-frames make decoding order differ from display order, which a remux has to preserve; the
    // baseline stream next to it has none.
    hls(root / "high", {"-profile:v", "high", "-bf", "2"});
    hls(root / "base", {"-profile:v", "baseline"});
    hls(root / "fmp4", {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"}, "seg%03d.m4s");
    hls(root / "single", {"-hls_flags", "single_file"}, "all.ts");
    // The same byte ranges, written without the offsets that follow on.
    std::string ranges = slurp(root / "single" / "index.m3u8");
    // An offset is removed unless it is 0: 900@1000 becomes 900, while 1000@0 stays. HLS lets a
    // range without an offset begin where the previous one ended, so the first range has to keep
    // its own.
    std::string no_offsets = std::regex_replace(ranges, std::regex("(#EXT-X-BYTERANGE:[0-9]+)@(?!0\n)[0-9]+"), "$1");
    // If the pattern matched nothing, short.m3u8 would equal index.m3u8 and its case would prove
    // nothing new.
    ASSERT_NE(no_offsets, ranges);
    test::write_file(root / "single" / "short.m3u8", no_offsets);

    for (const std::string name : {"aes_iv", "aes_noiv", "rekey"}) {
      fs::create_directories(root / name);
      test::write_file(root / name / "k.bin", std::string("0123456789abcdef"));
      // ffmpeg's key info file holds the key's address for the playlist, the path it reads the key
      // from and, optionally, the IV.
      std::string info = "k.bin\n" + (root / name / "k.bin").string() + "\n";
      // Without this line the IV comes from the segment's media sequence number, so the downloader
      // has to derive it in the same way.
      if (name == "aes_iv") info += "000102030405060708090a0b0c0d0e0f\n";
      test::write_file(root / name / "ki", info);
      Args extra = {"-hls_key_info_file", (root / name / "ki").string()};
      if (name == "rekey") extra.insert(extra.end(), {"-hls_flags", "periodic_rekey"});
      hls(root / name, extra);
    }

    const fs::path m = root / "master";
    fs::create_directories(m);
    // The stream map numbers the outputs: out_0 is the 320-wide video at 800k, out_1 the 160-wide
    // one at 300k, and out_2 the audio both refer to. The tests rely on these numbers.
    ffmpeg(join({INPUTS,
                 {"-map", "0:v", "-map", "0:v", "-map", "1:a"},
                 X264,
                 {"-s:v:1", "160x120", "-b:v:0", "800k", "-b:v:1", "300k", "-c:a", "aac", "-f", "hls", "-hls_time",
                  "1", "-hls_playlist_type", "vod", "-master_pl_name", "master.m3u8", "-var_stream_map",
                  "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud,default:yes,language:en", "-hls_segment_filename",
                  (m / "out_%v" / "seg%03d.ts").string(), (m / "out_%v" / "index.m3u8").string()}}));
    // Subtitles: one good track, one with a missing segment.
    fs::create_directories(m / "subs");
    // Both parts carry a WEBVTT header, and just this one has a timestamp map. The joined file is
    // expected to keep this header and drop the second.
    test::write_file(m / "subs" / "en1.vtt", "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n\n"
                                             "00:00:00.000 --> 00:00:01.000\nHello\n");
    test::write_file(m / "subs" / "en2.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nWorld\n");
    test::write_file(m / "subs" / "en.m3u8",
                     "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nen1.vtt\n#EXTINF:1,\nen2.vtt\n#EXT-X-ENDLIST\n");
    // gone.vtt is never written, so this track fails at its second segment.
    test::write_file(m / "subs" / "de.m3u8",
                     "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nen1.vtt\n#EXTINF:1,\ngone.vtt\n#EXT-X-ENDLIST\n");
    std::string master = slurp(m / "master.m3u8");
    master.insert(master.find("#EXT-X-STREAM-INF"),
                  "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"en\",URI=\"subs/en.m3u8\"\n"
                  "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",LANGUAGE=\"de\",URI=\"subs/de.m3u8\"\n");
    test::write_file(m / "master.m3u8", master);
    // The audio rendition on another origin.
    std::string cross = master;
    // The replacement needs the URI exactly as ffmpeg wrote it; the playlist stays as it was if
    // the text differs.
    cross = std::regex_replace(cross, std::regex("URI=\"out_2/index.m3u8\""),
                               "URI=\"" + nginx_->extra_url(0, "/master/out_2/index.m3u8") + "\"");
    test::write_file(m / "cross.m3u8", cross);

    // Fragmented-MP4 video and audio renditions.
    const fs::path fm = root / "fmaster";
    fs::create_directories(fm);
    // With one video stream the audio is out_1 here, not out_2 as in the other master playlist.
    ffmpeg(join({INPUTS,
                 {"-map", "0:v", "-map", "1:a"},
                 X264,
                 {"-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_segment_type",
                  "fmp4", "-hls_fmp4_init_filename", "init.mp4", "-master_pl_name", "master.m3u8",
                  "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,default:yes,language:en",
                  "-hls_segment_filename", (fm / "out_%v" / "seg%03d.m4s").string(),
                  (fm / "out_%v" / "index.m3u8").string()}}));
    // Transport-stream video with fragmented-MP4 audio.
    std::string mixed = std::regex_replace(slurp(m / "master.m3u8"), std::regex("URI=\"out_2/index.m3u8\""),
                                           "URI=\"../fmaster/out_1/index.m3u8\"");
    test::write_file(m / "mixed.m3u8", mixed);

    // Many small segments, for the kill test.
    const fs::path slow = root / "slow";
    fs::create_directories(slow);
    // A keyframe every 5 frames at 25 a second allows cuts of 0.2 seconds, so four seconds give
    // about 20 segments. The kill test needs at least 16.
    ffmpeg(join({{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4"},
                 {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "5", "-an"},
                 {"-f", "hls", "-hls_time", "0.2", "-hls_playlist_type", "vod", "-hls_segment_filename",
                  (slow / "seg%03d.ts").string(), (slow / "index.m3u8").string()}}));
  }

  static test::Nginx* nginx_;
  test::TempDir out_;
  DownloadOptions options_;
  Progress progress_;
};

test::Nginx* HlsMedia::nginx_ = nullptr;

// Checks that a file decodes without complaint and has the expected codecs, width and length. The
// length may be off by half a second, since audio frames and segment cuts do not end exactly at
// three seconds.
void expect_plays(const fs::path& file, bool audio, int width = 320) {
  EXPECT_EQ(decode_errors(file), "") << file;
  auto info = probe(file);
  const auto* v = info.first("video");
  ASSERT_TRUE(v) << file;
  EXPECT_EQ(v->codec, "h264");
  EXPECT_EQ(v->width, width);
  if (audio) {
    const auto* a = info.first("audio");
    ASSERT_TRUE(a) << file;
    EXPECT_EQ(a->codec, "aac");
  }
  EXPECT_NEAR(info.duration, 3.0, 0.5) << file;
}

// An MP4 file opens with a box whose first four bytes are its size and the next four its type,
// ftyp. The file needs at least four bytes, or substr throws.
bool is_mp4(const fs::path& file) { return slurp(file).substr(4, 4) == "ftyp"; }

// The destination's extension decides the result: the same transport stream is remuxed for
// high.mp4 but stays byte for byte for high.ts. Base.MP4 shows that the case of the extension does
// not matter, and f.mp4 that fragmented MP4 is joined without a remux.
TEST_F(HlsMedia, OnDemandStreams) {
  struct Case {
    std::string playlist;
    std::string dest;
    bool mp4;  // remuxed; otherwise the joined segments, byte for byte
    std::string same_as;  // the file the result equals, when not remuxed
  };
  const fs::path root = nginx_->root();
  const std::vector<Case> cases = {
      {"/high/index.m3u8", "high.mp4", true, ""},
      {"/high/index.m3u8", "high.ts", false, joined_segments(root / "high" / "index.m3u8")},
      {"/base/index.m3u8", "Base.MP4", true, ""},
      {"/fmp4/index.m3u8", "f.mp4", false, joined_segments(root / "fmp4" / "index.m3u8")},
      {"/single/index.m3u8", "s.ts", false, slurp(root / "single" / "all.ts")},
      {"/single/short.m3u8", "s2.ts", false, slurp(root / "single" / "all.ts")},
      {"/aes_iv/index.m3u8", "aes_iv.mp4", true, ""},
      {"/aes_noiv/index.m3u8", "aes_noiv.ts", false, ""},
      {"/rekey/index.m3u8", "rekey.mp4", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.playlist + " -> " + c.dest);
    Progress progress;
    const fs::path dest = out_ / c.dest;
    auto st = download_hls(nginx_->url(c.playlist), dest, options_, progress);
    ASSERT_TRUE(st) << st.error().fmt();
    ASSERT_TRUE(fs::exists(dest));
    EXPECT_FALSE(progress.final_dest_copy());
    // f.mp4 is not remuxed, yet it begins with ftyp because its init section comes first.
    EXPECT_EQ(is_mp4(dest), c.mp4 || c.dest == "f.mp4");
    // Remuxed files have no byte-exact counterpart, and for aes_noiv the served segments are
    // encrypted, so joining them would not give the result. Those cases rest on the decode below.
    if (!c.same_as.empty()) {
      EXPECT_EQ(slurp(dest), c.same_as);
    }
    expect_plays(dest, true);
    // Data, resume record, remux output and separate audio each have a working file beside the
    // destination, and none may be left after success.
    for (std::string_view suffix : {".part", ".part.hls", ".part.mp4", ".part.a", ".part.a.hls"})
      EXPECT_FALSE(fs::exists(path_with_suffix(dest, suffix))) << suffix;
    EXPECT_EQ(progress.total.load(), progress.downloaded.load());
  }
}

TEST_F(HlsMedia, MasterWithAudioAndSubtitles) {
  const fs::path m = nginx_->root() / "master";
  auto st = download_hls(nginx_->url("/master/master.m3u8"), out_ / "film.mp4", options_, progress_);
  ASSERT_TRUE(st) << st.error().fmt();
  expect_plays(out_ / "film.mp4", true, 320);  // the variant of highest bandwidth
  // One video and one audio stream: the separate rendition was merged in, which is why no side
  // file is expected below.
  EXPECT_EQ(probe(out_ / "film.mp4").streams.size(), 2u);
  EXPECT_EQ(slurp(out_ / "film.en.vtt"),
            "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n\n00:00:00.000 --> 00:00:01.000\nHello\n\n"
            "00:00:01.000 --> 00:00:02.000\nWorld\n");
  EXPECT_FALSE(fs::exists(out_ / "film.de.vtt"));  // one segment missing: no file
  EXPECT_FALSE(fs::exists(out_ / "film.audio.ts"));

  // A container we cannot merge into: the video as it came, the audio beside it,
  // and a file already named like the side file is left alone.
  test::write_file(out_ / "film.audio.ts", "not ours");
  Progress p2;
  ASSERT_TRUE(download_hls(nginx_->url("/master/master.m3u8"), out_ / "film.mkv", options_, p2));
  EXPECT_EQ(slurp(out_ / "film.mkv"), joined_segments(m / "out_0" / "index.m3u8"));
  EXPECT_EQ(slurp(out_ / "film.audio.ts"), "not ours");
  EXPECT_EQ(slurp(out_ / "film.audio (2).ts"), joined_segments(m / "out_2" / "index.m3u8"));
  // The first download left film.en.vtt behind, so the second one numbers its own file instead of
  // replacing it.
  EXPECT_TRUE(fs::exists(out_ / "film.en.2.vtt"));
}

TEST_F(HlsMedia, SeparateAudioRoutes) {
  // Both fragmented: merged into one file.
  auto st = download_hls(nginx_->url("/fmaster/master.m3u8"), out_ / "frag.mp4", options_, progress_);
  ASSERT_TRUE(st) << st.error().fmt();
  expect_plays(out_ / "frag.mp4", true);
  EXPECT_EQ(probe(out_ / "frag.mp4").streams.size(), 2u);
  EXPECT_FALSE(fs::exists(out_ / "frag.audio.m4a"));

  // Transport-stream video and fragmented audio do not merge: the video is
  // remuxed alone and the audio lies beside it.
  Progress p;
  // The master playlist is the transport-stream one with just its audio address changed, so the
  // subtitles come along and are checked at the end.
  st = download_hls(nginx_->url("/master/mixed.m3u8"), out_ / "mixed.mp4", options_, p);
  ASSERT_TRUE(st) << st.error().fmt();
  EXPECT_TRUE(is_mp4(out_ / "mixed.mp4"));
  EXPECT_EQ(decode_errors(out_ / "mixed.mp4"), "");
  EXPECT_EQ(slurp(out_ / "mixed.audio.m4a"), joined_segments(nginx_->root() / "fmaster" / "out_1" / "index.m3u8"));
  EXPECT_EQ(decode_errors(out_ / "mixed.audio.m4a"), "");
  EXPECT_TRUE(fs::exists(out_ / "mixed.en.vtt"));
}

TEST_F(HlsMedia, CredentialsDoNotFollowTheAudioToAnotherOrigin) {
  options_.headers = {{"Cookie", "session=1"}, {"Authorization", "Bearer tok"}};
  // The log covers the whole suite, so this test looks just at the entries added after this point.
  const std::size_t earlier = nginx_->access_log().size();
  auto st = download_hls(nginx_->url("/master/cross.m3u8"), out_ / "x.mp4", options_, progress_);
  ASSERT_TRUE(st) << st.error().fmt();
  expect_plays(out_ / "x.mp4", true);
  std::size_t audio = 0, video = 0;
  auto log = nginx_->access_log();
  for (std::size_t i = earlier; i < log.size(); ++i) {
    const auto& line = log[i];
    // nginx logs a missing header as a dash, so a dash counts as absent just like an empty field.
    bool bare = (line.cookie.empty() || line.cookie == "-") &&
                (line.authorization.empty() || line.authorization == "-");
    if (line.target.starts_with("/master/out_2/")) {
      ++audio;
      EXPECT_TRUE(bare) << line.target;
    }
    if (line.target.starts_with("/master/out_0/") || line.target == "/master/cross.m3u8") {
      ++video;
      EXPECT_EQ(line.cookie, "session=1") << line.target;
      EXPECT_EQ(line.authorization, "Bearer tok") << line.target;
    }
  }
  // More than one request means the playlist and at least one segment. Without these counts the
  // checks in the loop could pass by never running.
  EXPECT_GT(audio, 1u);
  EXPECT_GT(video, 1u);
}

// Starts a download in a child process, kills it once eight segments are on record, then resumes
// in this process with the same data and state files. The result has to equal the joined segments,
// and the resumed run may ask just for what the record lacks.
TEST_F(HlsMedia, KilledRunResumesToTheSameBytes) {
  // nginx sends the first second's worth of a rate-limited reply at once, so small
  // segments would all arrive before the kill: our server holds each one back instead.
  const fs::path dir = nginx_->root() / "slow";
  test::TestServer server;
  server.set_handler([&](const test::RecordedRequest& r) {
    const fs::path file = dir / fs::path(r.target).filename();
    if (r.target.rfind("/slow/", 0) != 0 || !fs::exists(file)) return test::Reply::with_status(404);
    auto reply = test::Reply::ok(test::read_file(file));
    // Just the segments wait. With two connections, 16 segments take at least 0.8 seconds and the
    // first eight about 0.4, which leaves time for the kill in between.
    if (file.extension() == ".ts") reply.head_delay = std::chrono::milliseconds(100);
    return reply;
  });
  const std::string url = server.url("/slow/index.m3u8");
  auto parsed = parse_media_playlist(test::read_file(dir / "index.m3u8"), url);
  ASSERT_TRUE(parsed);
  const auto& playlist = std::get<MediaPlaylist>(*parsed);
  // The kill comes at eight or more, so 16 leaves about half of the work for the resumed run.
  ASSERT_GE(playlist.segments.size(), 16u);
  const fs::path data = out_ / "v.part", state = out_ / "v.part.hls";

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Progress p;
    DownloadOptions o;
    o.connections = 2;
    auto r = download_segments(url, playlist, data, state, o, p, {});
    // _exit ends the child without running the destructors and exit handlers it inherited, which
    // belong to the parent's test and server.
    _exit(r ? 0 : 1);
  }
  // A generous deadline: under ASan on a busy machine eight segments take over 15 s.
  bool saved = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
       !saved && std::chrono::steady_clock::now() < until;) {
    // The state file may not exist yet when it is first polled, so a failed read simply means
    // trying again.
    auto s = read_hls_state(state);
    saved = s && s->done >= 8;
    if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL cannot be caught, so the child gets no chance to save or tidy up. waitpid then makes
  // sure it is gone before the record is read again, and the assertions come after that so a
  // failure leaves no child behind.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
  // The resume starts from what the record says, not from what the killed run had fetched.
  const auto saved_state = read_hls_state(state);
  ASSERT_TRUE(saved_state);
  // An init section would be one more request that the expected set below does not contain.
  ASSERT_FALSE(playlist.map);
  const std::size_t done = saved_state->done;
  ASSERT_GE(done, 8u);
  // The child may have saved more between the last poll and the kill. Something has to remain, or
  // the resumed run would have nothing to fetch.
  ASSERT_LT(done, playlist.segments.size());

  // A request the killed run sent just before the kill may reach the server after it,
  // so the resumed run marks its own requests instead of being told apart by count.
  options_.headers.emplace_back("X-Test-Run", "resumed");
  auto resumed = download_segments(url, playlist, data, state, options_, progress_, {});
  ASSERT_TRUE(resumed) << resumed.error().fmt();
  EXPECT_EQ(slurp(data), joined_segments(dir / "index.m3u8"));

  // Playlist addresses are absolute and recorded targets are paths, so the part before /slow/ is
  // cut off to compare them.
  auto path_of = [](const std::string& u) { return u.substr(u.find("/slow/")); };
  std::set<std::string> asked, expected;
  for (const auto& r : server.requests())
    if (r.header("X-Test-Run") == "resumed") asked.insert(r.target);
  // `done` counts segments from the start of the playlist: with 8 on record, the first one
  // expected is index 8.
  for (std::size_t i = done; i < playlist.segments.size(); ++i) expected.insert(path_of(playlist.segments[i].url));
  // Exactly the segments not yet recorded as done, none of the saved ones again.
  EXPECT_EQ(asked, expected);
}

}  // namespace
}  // namespace kvd::hls
