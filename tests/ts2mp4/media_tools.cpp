/*
 * Makes the media that the tests need and inspects what the conversions produce. media_fixture
 * looks up a recipe, runs ffmpeg under a directory lock if the file is not there yet, and keeps
 * the result for later runs. The checks on finished files (decode_errors, probe, frame_hashes, and
 * expect_merged, which combines them) start external programs through run_tool. read_boxes is
 * separate from them: it parses an MP4 into a tree of Box values that all and get search by
 * slash-separated paths. An unknown recipe or a failed ffmpeg run throws, while a bad box or a
 * failed probe is recorded as a test failure.
 */
#include "ts2mp4/media_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace kvd::test {

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using Args = std::vector<std::string>;

const Args VIDEO_2S = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2"};
// A keyframe at least every 25 frames is one a second at 25 frames a second, so the two-second
// clip can be split at keyframes.
const Args X264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25"};

// Order matters: ffmpeg applies options to the input or output that follows them, so recipes list
// inputs first.
Args join(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Args sine(int rate, double seconds = 2) {
  return {"-f", "lavfi", "-i", "sine=f=440:r=" + std::to_string(rate) + ":d=" + std::to_string(seconds)};
}

// How to make one fixture. The output is a plain file, standard output or a set of segments;
// media_fixture looks at segments before to_pipe when it picks the last argument. The arguments
// name the format with -f because a pipe has no file extension to tell it.
struct Recipe {
  std::string name;
  Args args;             // between "ffmpeg -y -v error" and the output
  bool to_pipe = false;  // write to standard output (unknown sizes)
  // HLS or DASH output: the playlist goes to a temporary folder ("{dir}" in
  // the arguments), and the init and media segments of one track are joined,
  // as a streaming download leaves them.
  struct Segments {
    std::string playlist;
    std::string init;  // empty: none
    // Files whose names start with this are the media segments, joined in name order.
    std::string prefix;
  };
  std::optional<Segments> segments{};
};

// TS segments need no init file, hence the empty default. The playlist does not start with "seg",
// so it stays out of the joined file.
Recipe::Segments hls_segments(std::string init = "") { return {"index.m3u8", std::move(init), "seg"}; }
// For stream 1 this gives "init-stream1.webm" and "chunk-stream1-". The closing dash keeps stream
// 10 from matching as well.
Recipe::Segments dash_segments(int stream) {
  std::string n = std::to_string(stream);
  return {"m.mpd", "init-stream" + n + ".webm", "chunk-stream" + n + "-"};
}

const Args HLS_TS = {"-f", "hls", "-hls_time", "0.5", "-hls_playlist_type", "vod", "-hls_segment_filename",
                     "{dir}/seg%03d.ts"};
// The init name has no folder because ffmpeg writes it beside the playlist, which is already in
// the temporary folder.
const Args HLS_FMP4 = {"-f", "hls", "-hls_time", "0.5", "-hls_playlist_type", "vod", "-hls_segment_type", "fmp4",
                       "-hls_fmp4_init_filename", "init.mp4", "-hls_segment_filename", "{dir}/seg%03d.m4s"};

// Video is mapped first and so becomes stream 0, audio stream 1. The two DASH recipes rely on
// these numbers: each runs the whole command and keeps one stream.
const Args DASH_WEBM = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-f", "lavfi", "-i", "sine=r=48000:d=2",
                        "-map", "0:v", "-map", "1:a", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                        "-g", "25", "-c:a", "libopus", "-f", "dash", "-seg_duration", "1", "-dash_segment_type", "webm",
                        "-adaptation_sets", "id=0,streams=v id=1,streams=a"};

// ffmpeg-made media: short, small, covering the cases the conversions must handle.
const std::vector<Recipe>& recipes() {
  // A fixture is cached by name alone, so after a change to its arguments the old file must be
  // deleted from test-media to be made again. wrap.ts starts at 95440 s so that its four seconds
  // cross 2^33 / 90000 = 95443.7 s, where the 33-bit MPEG-TS clock starts again from 0.
  static const std::vector<Recipe> list = {
      {"high_aac48.ts", join({VIDEO_2S, sine(48000), X264, {"-profile:v", "high", "-bf", "2", "-c:a", "aac", "-f", "mpegts"}})},
      {"baseline_aac44.ts", join({VIDEO_2S, sine(44100), X264, {"-profile:v", "baseline", "-c:a", "aac", "-f", "mpegts"}})},
      {"high_aac96.ts", join({VIDEO_2S, sine(96000), X264, {"-profile:v", "high", "-c:a", "aac", "-ar", "96000", "-f", "mpegts"}})},
      {"audio_only.ts", join({sine(48000), {"-c:a", "aac", "-f", "mpegts"}})},
      {"video_only.ts", join({VIDEO_2S, X264, {"-profile:v", "high", "-bf", "2", "-f", "mpegts"}})},
      {"wrap.ts", join({{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4"}, sine(48000, 4), X264,
                        {"-bf", "2", "-c:a", "aac", "-output_ts_offset", "95440", "-f", "mpegts"}})},
      {"delayed_audio.ts", join({VIDEO_2S, {"-itsoffset", "1.5"}, sine(48000), X264, {"-c:a", "aac", "-f", "mpegts"}})},
      {"hls_joined.ts", join({VIDEO_2S, sine(48000), X264, {"-profile:v", "high", "-bf", "2", "-c:a", "aac"}, HLS_TS}),
       false, hls_segments()},
      {"hd.ts", join({{"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=0.4"}, X264, {"-profile:v", "high", "-f", "mpegts"}})},
      {"ac3.ts", join({VIDEO_2S, sine(48000), X264, {"-c:a", "ac3", "-f", "mpegts"}})},
      {"mp3.ts", join({VIDEO_2S, sine(48000), X264, {"-c:a", "libmp3lame", "-f", "mpegts"}})},
      {"hevc.ts", join({{"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=0.4"}, {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none", "-f", "mpegts"}})},
      // Fragmented MP4 tracks.
      {"frag_v.mp4", join({VIDEO_2S, X264, {"-an", "-movflags", "+frag_keyframe+empty_moov", "-f", "mp4"}})},
      {"frag_a.mp4", join({sine(48000), {"-c:a", "aac", "-frag_duration", "500000", "-movflags", "+frag_keyframe+empty_moov", "-f", "mp4"}})},
      {"frag_moof_v.mp4", join({VIDEO_2S, X264, {"-an", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-f", "mp4"}})},
      {"frag_moof_a.mp4", join({sine(48000), {"-c:a", "aac", "-frag_duration", "500000", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-f", "mp4"}})},
      {"frag_dash_v.mp4", join({VIDEO_2S, X264, {"-an", "-movflags", "+frag_keyframe+empty_moov+default_base_moof+dash", "-f", "mp4"}})},
      {"frag_dash_a.mp4", join({sine(48000), {"-c:a", "aac", "-frag_duration", "500000", "-movflags", "+frag_keyframe+empty_moov+default_base_moof+dash", "-f", "mp4"}})},
      {"plain.mp4", join({VIDEO_2S, X264, {"-an", "-f", "mp4"}})},
      // WebM tracks.
      {"vp9.webm", join({VIDEO_2S, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "25", "-an", "-f", "webm"}})},
      {"opus.webm", join({sine(48000), {"-c:a", "libopus", "-vn", "-cluster_time_limit", "500", "-f", "webm"}})},
      {"vp9_pipe.webm", join({VIDEO_2S, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "25", "-an", "-f", "webm"}}), true},
      {"vp9.mkv", join({VIDEO_2S, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "25", "-an", "-f", "matroska"}})},
      {"opus_pipe.webm", join({sine(48000), {"-c:a", "libopus", "-vn", "-cluster_time_limit", "500", "-f", "webm"}}), true},
      {"dash_v.webm", DASH_WEBM, false, dash_segments(0)},
      {"dash_a.webm", DASH_WEBM, false, dash_segments(1)},
      {"hls_fmp4_v.mp4", join({VIDEO_2S, X264, {"-an"}, HLS_FMP4}), false, hls_segments("init.mp4")},
      {"hls_fmp4_a.mp4", join({sine(48000), {"-c:a", "aac"}, HLS_FMP4}), false, hls_segments("init.mp4")},
  };
  return list;
}

fs::path fixture_dir() {
  fs::path dir = fs::path(KVD_BINARY_DIR) / "test-media";
  fs::create_directories(dir);
  return dir;
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& argv, const std::optional<fs::path>& stdout_file) {
  TempDir tmp;
  fs::path out = stdout_file ? *stdout_file : tmp / "out";
  fs::path err = tmp / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // These pointers refer to the strings in argv, which must stay unchanged until the spawn. The
  // list has to end with a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  ToolResult r;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly. There is no child in that case, so waitpid
  // must not be reached.
  if (rc != 0) {
    r.err = "cannot start " + argv[0];
    return r;
  }
  int status = 0;
  // A signal may interrupt the wait. Without the retry, status would still be 0 and read as
  // success.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell's convention: a child killed by signal 9 gives 128 + 9 = 137, which cannot
  // be mistaken for success.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!stdout_file) r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// Returns the path of a cached fixture and makes it on first use, so ffmpeg is needed only while
// the file is missing. A name without a recipe throws.
fs::path media_fixture(const std::string& name) {
  const Recipe* recipe = nullptr;
  for (const auto& r : recipes()) {
    if (r.name == name) recipe = &r;
  }
  if (!recipe) throw std::invalid_argument("no media recipe " + name);
  fs::path dir = fixture_dir();
  fs::path target = dir / name;
  // One lock covers the whole folder, so parallel test processes do not make the same file twice.
  // O_CLOEXEC keeps ffmpeg from inheriting the descriptor, which would hold the lock for as long
  // as the child had it open.
  int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ::flock(lock, LOCK_EX);
  // Has to be checked under the lock: another process may have made the file while this one
  // waited.
  if (!fs::exists(target)) {
    // In the same folder as the target, so the later rename stays within one file system and is
    // atomic.
    fs::path partial = dir / ("partial-" + std::to_string(::getpid()) + "-" + name);
    TempDir work;
    Args argv = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
    // Takes a copy of each argument, since the shared recipe must keep its "{dir}" for other
    // calls. Only the first "{dir}" in an argument is replaced.
    for (std::string a : recipe->args) {
      if (auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, work.path().string());
      argv.push_back(std::move(a));
    }
    if (recipe->segments) argv.push_back((work / recipe->segments->playlist).string());
    else argv.push_back(recipe->to_pipe ? "pipe:1" : partial.string());
    // Only pipe recipes send standard output to the partial file. ffmpeg cannot seek back in
    // pipe:1, which is how the unknown sizes stay in the result.
    auto r = run_tool(argv, recipe->to_pipe ? std::optional(partial) : std::nullopt);
    if (r.status == 0 && recipe->segments) {
      std::vector<fs::path> parts;
      if (!recipe->segments->init.empty()) parts.push_back(work / recipe->segments->init);
      std::vector<fs::path> chunks;
      for (const auto& e : fs::directory_iterator(work.path())) {
        if (e.path().filename().string().starts_with(recipe->segments->prefix)) chunks.push_back(e.path());
      }
      // Directory order is unspecified, and sorting by name gives play order only while the
      // numbers have equal width: seg002 comes before seg010, but seg1000 would come before
      // seg999.
      std::sort(chunks.begin(), chunks.end());
      parts.insert(parts.end(), chunks.begin(), chunks.end());
      std::ofstream out(partial, std::ios::binary);
      for (const auto& p : parts) out << slurp(p);
    }
    // The target name appears only once the content is complete, so an interrupted run cannot
    // leave a half-written fixture to be reused.
    if (r.status == 0) fs::rename(partial, target);
    else fs::remove(partial);
    // The lock is a bare descriptor that no destructor closes, so it is closed by hand before the
    // throw.
    if (r.status != 0) {
      ::close(lock);
      throw std::runtime_error("ffmpeg could not make " + name + ": " + r.err);
    }
  }
  ::close(lock);  // closing releases the lock
  return target;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kvd-media-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real name only after the call.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal; an exception leaving a destructor
  // would end the program.
  fs::remove_all(path_, ec);
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::string s = slurp(path);
  return {s.begin(), s.end()};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Decodes the whole file and discards the frames; an empty string means no complaint. -xerror
// turns decoding errors into a failed exit, and the exit code is added to the text so that a
// silent failure is not empty either.
std::string decode_errors(const fs::path& file) {
  // One thread: the checks run beside other tests that keep time.
  auto r = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-xerror", "-i", file.string(), "-f", "null", "-"});
  std::string text = r.err;
  if (r.status != 0) text += "(exit " + std::to_string(r.status) + ")";
  return text;
}

// The pointer leads into streams, so the ProbeInfo must outlive it. Null means that no stream has
// this type.
const StreamInfo* ProbeInfo::first(const std::string& type) const {
  for (const auto& s : streams) {
    if (s.codec_type == type) return &s;
  }
  return nullptr;
}

ProbeInfo probe(const fs::path& file) {
  auto r = run_tool({"ffprobe", "-v", "error", "-show_entries",
                     "stream=codec_name,codec_type,width,height,sample_rate,channels,duration:format=duration", "-of",
                     "json", file.string()});
  ProbeInfo info;
  if (r.status != 0) {
    // Does not stop the test: the caller receives an empty ProbeInfo and must check the stream
    // count before using it.
    ADD_FAILURE() << "ffprobe failed on " << file << ": " << r.err;
    return info;
  }
  auto j = nlohmann::json::parse(r.out);
  // ffprobe writes some numbers as JSON strings, such as "48000" for the sample rate, and others,
  // such as width, as plain numbers. Both are accepted, and a missing key gives 0.
  auto num = [](const nlohmann::json& v, const char* key) -> double {
    if (!v.contains(key)) return 0;
    const auto& x = v[key];
    return x.is_string() ? std::atof(x.get<std::string>().c_str()) : x.get<double>();
  };
  for (const auto& s : j.value("streams", nlohmann::json::array())) {
    StreamInfo si;
    si.codec_type = s.value("codec_type", "");
    si.codec_name = s.value("codec_name", "");
    si.width = static_cast<int>(num(s, "width"));
    si.height = static_cast<int>(num(s, "height"));
    si.sample_rate = static_cast<int>(num(s, "sample_rate"));
    si.channels = static_cast<int>(num(s, "channels"));
    si.duration = num(s, "duration");
    info.streams.push_back(si);
  }
  if (j.contains("format")) info.duration = num(j["format"], "duration");
  return info;
}

// Hashes each decoded frame of the first stream of a kind: "v" selects "0:v:0". Timestamps and
// sizes are dropped, so a merged file can match its source even if its times were rewritten. The
// exit status is not looked at; a file that cannot be read gives an empty list.
std::vector<std::string> frame_hashes(const fs::path& file, const std::string& kind) {
  auto r = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", file.string(), "-map",
                     "0:" + kind + ":0", "-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated field, so "0, 0, 0, 1, 115200, abc" gives " abc", and
    // the leading space is removed below.
    auto comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string h = line.substr(comma + 1);
    h.erase(0, h.find_first_not_of(' '));
    hashes.push_back(h);
  }
  return hashes;
}

// The ASSERT lines guard the pointers used after them, but they leave only this helper: the
// calling test goes on.
void expect_merged(const fs::path& out, const fs::path& video, const fs::path& audio, const ExpectedMerge& want) {
  EXPECT_EQ(decode_errors(out), "");
  auto info = probe(out);
  ASSERT_EQ(info.streams.size(), 2u);
  const StreamInfo* v = info.first("video");
  const StreamInfo* a = info.first("audio");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(v->codec_name, want.video_codec);
  EXPECT_EQ(v->width, want.width);
  EXPECT_EQ(a->codec_name, want.audio_codec);
  EXPECT_EQ(a->sample_rate, want.sample_rate);
  // The tolerance allows for tracks that end on whole frames: an AAC frame of 1024 samples at
  // 48000 Hz lasts about 0.021 s.
  EXPECT_NEAR(info.duration, want.duration, 0.1);
  EXPECT_EQ(frame_hashes(out, "v"), frame_hashes(video, "v"));
  EXPECT_EQ(frame_hashes(out, "a"), frame_hashes(audio, "a"));
}

// Big-endian, as in MP4: 0x12 0x34 gives 0x1234. at() throws when the payload is too short, and
// u32 and u64 inherit that check because they are built from this.
std::uint16_t Box::u16(std::size_t at) const {
  return static_cast<std::uint16_t>((payload.at(at) << 8) | payload.at(at + 1));
}
std::uint32_t Box::u32(std::size_t at) const {
  return (std::uint32_t{u16(at)} << 16) | u16(at + 2);
}
std::uint64_t Box::u64(std::size_t at) const {
  return (std::uint64_t{u32(at)} << 32) | u32(at + 4);
}

namespace {

// A type not listed here is kept as a leaf with raw payload, so a path that goes through it finds
// nothing.
bool is_container(const std::string& t) {
  static const char* types[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf",
                                "mvex", "moof", "traf", "stsd", "avc1", "mp4a"};
  for (const char* c : types) {
    if (t == c) return true;
  }
  return false;
}

// Where the children of a container start inside its payload.
std::size_t children_start(const std::string& t) {
  if (t == "stsd") return 8;   // version, flags, entry count
  // 8 bytes common to all sample entries plus 70 for video; an audio entry below has 8 + 20 = 28.
  if (t == "avc1") return 78;  // visual sample entry fields
  if (t == "mp4a") return 28;  // audio sample entry fields
  return 0;
}

// Walks the boxes in data and calls itself for containers. base is the file position of data[0],
// so each offset counts from the start of the file at any depth. Fewer than 8 bytes at the end are
// ignored.
void parse_children(const std::uint8_t* data, std::size_t len, std::uint64_t base, std::vector<Box>& out) {
  std::size_t at = 0;
  while (at + 8 <= len) {
    const std::uint8_t* p = data + at;
    std::uint64_t size = (std::uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    Box b;
    b.type.assign(reinterpret_cast<const char*>(p + 4), 4);
    b.header = 8;
    // Size 1 means that the real size is a 64-bit number after the type, which makes the header 16
    // bytes long.
    if (size == 1) {
      if (at + 16 > len) break;
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | p[8 + i];
      b.header = 16;
    } else if (size == 0) {
      // Size 0 means that the box runs to the end of its parent, or of the file at the top level.
      size = len - at;
    }
    // A size below the header would make the payload length wrap around, and one above the
    // remainder would read past the buffer. Comparing with len - at avoids the overflow that at +
    // size could have.
    if (size < b.header || size > len - at) {
      ADD_FAILURE() << "bad box " << b.type << " at " << base + at;
      return;
    }
    b.offset = base + at;
    b.size = size;
    std::size_t payload_len = size - b.header;
    const std::uint8_t* payload = p + b.header;
    if (is_container(b.type)) {
      // The minimum keeps a sample entry shorter than its fixed fields from being read past its
      // end.
      std::size_t skip = std::min(children_start(b.type), payload_len);
      b.payload.assign(payload, payload + skip);
      // A moof at 1000 with an 8-byte header has its first child at 1008. The skipped fields
      // become the container's own payload.
      parse_children(payload + skip, payload_len - skip, b.offset + b.header + skip, b.children);
    } else if (b.type != "mdat") {
      b.payload.assign(payload, payload + payload_len);
    }
    out.push_back(std::move(b));
    at += size;
  }
}

// Matches parts[i] against one level and goes down only through matches, so results come in file
// order, from all branches: "trak/tkhd" finds the tkhd of every trak.
void collect(const Box& box, const std::vector<std::string>& parts, std::size_t i, std::vector<const Box*>& out) {
  for (const auto& c : box.children) {
    if (c.type != parts[i]) continue;
    if (i + 1 == parts.size()) out.push_back(&c);
    else collect(c, parts, i + 1, out);
  }
}

}  // namespace

// The pointers lead into this tree and end with it. A path is relative to this box, whose own type
// is not part of it.
std::vector<const Box*> Box::all(const std::string& path) const {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto slash = path.find('/', start);
    // At the last part slash is npos, and substr cuts the huge length to what is left: "traf/tfhd"
    // gives "traf", then "tfhd".
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::vector<const Box*> out;
  collect(*this, parts, 0, out);
  return out;
}

// For fields that must exist exactly once. Any other count is recorded as a failure, and the
// caller still gets a usable reference: the first match, or a shared empty box whose readers
// throw.
const Box& Box::get(const std::string& path) const {
  auto found = all(path);
  if (found.size() != 1) {
    ADD_FAILURE() << "expected one " << path << ", found " << found.size();
    static const Box empty;
    return found.empty() ? empty : *found[0];
  }
  return *found[0];
}

// The root is a made-up box around the whole file. Payloads are copied into the tree, so it does
// not depend on data after the return.
Box read_boxes(const fs::path& file) {
  auto data = read_file(file);
  Box root;
  root.type = "root";
  root.size = data.size();
  parse_children(data.data(), data.size(), 0, root.children);
  return root;
}

}  // namespace kvd::test
