#pragma once
// Test helpers for the media conversions: fixtures made by ffmpeg on first
// use (shared by every test process of a build), the ffmpeg/ffprobe checks,
// and a small MP4 box walker.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvd::test {

namespace fs = std::filesystem;

struct ToolResult {
  int status = -1;  // exit code, -1 when the program could not run
  std::string out;
  std::string err;
};
// Runs a program with an argument list (no shell); stdout goes to `stdout_file` when given.
ToolResult run_tool(const std::vector<std::string>& argv, const std::optional<fs::path>& stdout_file = std::nullopt);

// A fixture made by ffmpeg from the named recipe (see media_tools.cpp), kept
// under the build folder and made once under a lock.
fs::path media_fixture(const std::string& name);

// A fresh folder for one test, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::vector<std::uint8_t> read_file(const fs::path& path);
void write_file(const fs::path& path, const std::vector<std::uint8_t>& data);

// What `ffmpeg -v error -xerror -i F -f null -` prints (empty when the file decodes cleanly),
// with the exit status appended when it failed.
std::string decode_errors(const fs::path& file);

struct StreamInfo {
  std::string codec_type;
  std::string codec_name;
  int width = 0;
  int height = 0;
  int sample_rate = 0;
  int channels = 0;
  double duration = 0;  // 0 when ffprobe gives none
};
struct ProbeInfo {
  std::vector<StreamInfo> streams;
  double duration = 0;  // of the container
  const StreamInfo* first(const std::string& type) const;
};
ProbeInfo probe(const fs::path& file);

// The hash column of `-f framemd5` for the first stream of a kind ("v" or "a").
std::vector<std::string> frame_hashes(const fs::path& file, const std::string& kind);

// A merged file decodes cleanly, holds one video and one audio stream, and
// gives the same frames as the two files it came from.
struct ExpectedMerge {
  std::string video_codec;
  std::string audio_codec;
  int width = 0;
  int sample_rate = 0;
  double duration = 0;
};
void expect_merged(const fs::path& out, const fs::path& video, const fs::path& audio, const ExpectedMerge& want);

// Pairs of inputs a merge must refuse: each gives false and leaves no output behind.
struct MergeInputs {
  std::string name;
  fs::path video;
  fs::path audio;
};
template <class Merge>
void expect_not_mergeable(Merge merge, const std::vector<MergeInputs>& cases, const fs::path& out) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = merge(c.video, c.audio, out, 2.0);
    ASSERT_TRUE(r.has_value()) << r.error().fmt();
    EXPECT_FALSE(*r);
    EXPECT_FALSE(fs::exists(out));
  }
}

// One box of an MP4 file, children listed for the container types.
struct Box {
  std::string type;
  std::uint64_t offset = 0;  // of the box in the file
  std::uint64_t header = 0;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> payload;  // after the header (and, for stsd, its entry count)
  std::vector<Box> children;

  // Payload fields.
  std::uint8_t u8(std::size_t at) const { return payload.at(at); }
  std::uint16_t u16(std::size_t at) const;
  std::uint32_t u32(std::size_t at) const;
  std::uint64_t u64(std::size_t at) const;
  // Every descendant reached through the slash-separated types, such as "trak/mdia/mdhd".
  std::vector<const Box*> all(const std::string& path) const;
  const Box& get(const std::string& path) const;  // exactly one, else a test failure
  bool has(const std::string& path) const { return !all(path).empty(); }
};
// The top-level boxes as children of a root box.
Box read_boxes(const fs::path& file);

}  // namespace kvd::test
