#include "download/finish.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "base/files.h"
#include "base/sha256.h"
#include "support/files.h"
#include "support/fsync_hook.h"

namespace kvd {
namespace {

using test::TempDir;

void write(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}
std::string slurp(const std::filesystem::path& p) { return read_file(p).value(); }

TEST(HexLower, TwoDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x0F};
  EXPECT_EQ(hex_lower(bytes), "00ab0f");
  EXPECT_EQ(hex_lower({}), "");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FreeSpaceText, SwitchToGigabytesIsDecidedBeforeRounding) {
  EXPECT_EQ(free_space_text(1073741824), "1.0 GB");
  EXPECT_EQ(free_space_text(524288), "0.5 MB");
  EXPECT_EQ(free_space_text(1610612736), "1.5 GB");
  EXPECT_EQ(free_space_text(static_cast<std::uint64_t>(1023.96 * 1048576)), "1024.0 MB");
}

TEST(CheckFreeSpace, AsksTheNearestExistingFolder) {
  TempDir dir;
  std::filesystem::path asked;
  auto query = [&](const std::filesystem::path& p) -> std::optional<std::uint64_t> {
    asked = p;
    return 1048576;
  };
  EXPECT_TRUE(check_free_space(dir / "a/b/c/file.bin", 100, query));
  EXPECT_EQ(asked, dir.path());

  auto st = check_free_space(dir / "file.bin", 1073741824, query);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Error::keyed("err.no_space", {"1.0 GB", "1.0 MB"}));
}

TEST(CheckFreeSpace, BareNameAsksAboutTheCurrentFolder) {
  std::filesystem::path asked;
  auto query = [&](const std::filesystem::path& p) -> std::optional<std::uint64_t> {
    asked = p;
    return 0;
  };
  auto st = check_free_space("bare-name.bin", 1u << 30, query);
  EXPECT_EQ(asked, std::filesystem::current_path());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().has_key("err.no_space"));
}

TEST(CheckFreeSpace, PassesWhenNothingCanBeAsked) {
  TempDir dir;
  EXPECT_TRUE(check_free_space(dir / "x", 1u << 30, [](auto&) { return std::nullopt; }));
  // A real statvfs answer for an existing folder.
  EXPECT_TRUE(check_free_space(dir / "x", 1));
}

struct ShaCase {
  const char* name;
  std::optional<std::string> expected;  // transforms of the real digest below
  bool ok;
};

TEST(FinishDownload, ChecksumRules) {
  const std::string body = "hello world";
  const std::string actual = sha256_hex(body);
  std::string upper = actual;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const ShaCase cases[] = {
      {"none", std::nullopt, true},
      {"exact", actual, true},
      {"capitals_and_newline", upper + "\n", true},
      {"63_chars", actual.substr(0, 63), false},
      {"prefixed", "sha256:" + actual, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write(dir / "f.part", body);
    write(dir / "f", "old");
    DownloadOptions o;
    o.sha256 = c.expected;
    auto st = finish_download(dir / "f.part", dir / "f", o, std::nullopt);
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(slurp(dir / "f"), body) << c.name;
      EXPECT_FALSE(std::filesystem::exists(dir / "f.part")) << c.name;
    } else {
      EXPECT_EQ(st.error(), Error::keyed("err.sha", {*c.expected, actual, (dir / "f.part").string()})) << c.name;
      EXPECT_EQ(slurp(dir / "f"), "old") << c.name;
      EXPECT_EQ(slurp(dir / "f.part"), body) << c.name;
    }
  }
}

TEST(FinishDownload, KnownHashIsTrusted) {
  TempDir dir;
  write(dir / "f.part", "data");
  DownloadOptions o;
  o.sha256 = std::string(64, 'a');
  EXPECT_TRUE(finish_download(dir / "f.part", dir / "f", o, std::string(64, 'a')));
  EXPECT_EQ(slurp(dir / "f"), "data");
}

TEST(FinishDownload, FailedRenameKeepsTheOldDestination) {
  TempDir dir;
  write(dir / "f.part", "new");
  // A non-empty folder cannot be replaced by a file.
  std::filesystem::create_directories(dir / "f" / "inside");
  auto st = finish_download(dir / "f.part", dir / "f", DownloadOptions{}, std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().has_key("err.file")) << st.error().fmt();
  EXPECT_TRUE(std::filesystem::exists(dir / "f" / "inside"));
  EXPECT_EQ(slurp(dir / "f.part"), "new");
}

TEST(FinishDownload, ReplacesAReadOnlyDestination) {
  TempDir dir;
  write(dir / "f.part", "new");
  write(dir / "f", "old");
  ::chmod((dir / "f").c_str(), 0444);
  ASSERT_TRUE(finish_download(dir / "f.part", dir / "f", DownloadOptions{}, std::nullopt));
  EXPECT_EQ(slurp(dir / "f"), "new");
}

TEST(FinishDownload, UnreadableWorkingFileWhileHashing) {
  TempDir dir;
  DownloadOptions o;
  o.sha256 = std::string(64, '0');
  auto st = finish_download(dir / "missing.part", dir / "f", o, std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().has_key("err.file"));
}

// A folder put into place (an unpacked archive) is on the disk whole before its
// name: every file and folder inside flushed before the rename, never what a link
// inside points to, and the folder it entered after. Without replacing, a name
// that is taken stays with what holds it.
TEST(MoveIntoPlace, AFolderIsFlushedWholeBeforeItsNameAndNeverReplaces) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "scratch" / "sub" / "deeper");
  write(dir / "scratch" / "a.txt", "a");
  write(dir / "scratch" / "sub" / "deeper" / "b.bin", "b");
  write(dir / "outside.txt", "not ours");
  fs::create_symlink(dir / "outside.txt", dir / "scratch" / "sub" / "link");
  std::optional<test::FlushRecord> record(dir.path());
  ASSERT_TRUE(move_into_place(dir / "scratch", dir / "target", Replace::no));
  const auto flushes = record->take();
  record.reset();

  auto before_rename = [&](const fs::path& p) {
    const auto found = test::FlushRecord::of(flushes, p);
    return std::ranges::any_of(found, [](const auto* f) { return f->names.contains("scratch"); });
  };
  for (const char* inside : {"a.txt", "sub/deeper/b.bin", "sub/deeper", "sub", ""}) {
    SCOPED_TRACE(inside);
    EXPECT_TRUE(before_rename(dir / "target" / inside)) << "not on the disk before the rename";
  }
  EXPECT_TRUE(test::FlushRecord::of(flushes, dir / "outside.txt").empty()) << "a link was followed";
  const auto folder = test::FlushRecord::of(flushes, dir.path());
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back()->names, (std::set<std::string>{"outside.txt", "target"}));

  fs::create_directories(dir / "again");
  auto taken = move_into_place(dir / "again", dir / "target", Replace::no);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().has_key("err.file")) << taken.error().fmt();
  EXPECT_TRUE(fs::exists(dir / "again"));
  EXPECT_EQ(slurp(dir / "target" / "a.txt"), "a");
}

}  // namespace
}  // namespace kvd
