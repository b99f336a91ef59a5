#include "base/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/program.h"
#include "base/writeback.h"
#include "support/files.h"

namespace kvd {
namespace {

using test::TempDir;

TEST(PathWithSuffix, AppendsToTheWholeText) {
  EXPECT_EQ(path_with_suffix("/d/a.zip", ".part").native(), "/d/a.zip.part");
  EXPECT_EQ(path_with_suffix("a", ".part.kvd").native(), "a.part.kvd");
  EXPECT_EQ(path_with_suffix("/d/a.tar.gz", ".tmp").native(), "/d/a.tar.gz.tmp");
}

// Every name in the folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(WriteAtomic, ReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto target = dir / "state.kvd";
  ASSERT_TRUE(write_atomic(target, "first"));
  ASSERT_TRUE(write_atomic(target, "second, longer"));
  EXPECT_EQ(read_file(target).value(), "second, longer");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.kvd"});
}

TEST(WriteAtomic, ANameThatJustFitsItsFolderStillGetsATemporaryFile) {
  TempDir dir;
  auto target = dir / std::string(255, 'n');
  ASSERT_TRUE(write_atomic(target, "data"));
  EXPECT_EQ(read_file(target).value(), "data");
}

TEST(WriteAtomic, GivesUpAfterFiveRenamesAndCleansUp) {
  TempDir dir;
  auto target = dir / "busy";
  std::filesystem::create_directories(target / "x");  // rename onto it keeps failing
  auto t0 = std::chrono::steady_clock::now();
  auto st = write_atomic(target, "data");
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(st);
  EXPECT_GE(waited, std::chrono::milliseconds(600));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});
  EXPECT_TRUE(std::filesystem::exists(target / "x"));
}

TEST(WriteAtomic, FailedWriteLeavesTheTargetAlone) {
  TempDir dir;
  auto st = write_atomic(dir / "no-folder" / "f", "data");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().value(), ENOENT);
}

// Another local user may plant links in a shared download folder under any name
// a temporary file could take; none is written through, with or without owner_only.
TEST(WriteAtomic, PlantedTemporaryNamesAreNeverWrittenThrough) {
  for (bool owner_only : {false, true}) {
    SCOPED_TRACE(owner_only ? "owner only" : "plain");
    TempDir dir;
    test::write_file(dir / "elsewhere", "precious");
    for (const char* name : {"f.tmp", ".f.tmp", "f~"})
      std::filesystem::create_symlink(dir / "elsewhere", dir / name);
    AtomicWrite how;
    how.owner_only = owner_only;
    how.retry_rename = false;
    ASSERT_TRUE(write_atomic(dir / "f", "new", how));
    EXPECT_EQ(test::read_file(dir / "elsewhere"), "precious");
    EXPECT_EQ(read_file(dir / "f").value(), "new");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "f"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".f.tmp", "elsewhere", "f", "f.tmp", "f~"}));
    const mode_t umask_now = ::umask(0);
    ::umask(umask_now);
    EXPECT_EQ(mode_of(dir / "f"), owner_only ? 0600u : (0666u & ~umask_now));
  }
}

// The temporary file is made with O_EXCL: whatever it meets under its name is left alone.
TEST(WriteAtomic, TwoWritersOfOneFileNeverShareATemporaryFile) {
  TempDir dir;
  auto target = dir / "shared.json";
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(write_atomic(target, std::string(4096, static_cast<char>('a' + w))));
    });
  for (auto& t : writers) t.join();
  const std::string last = read_file(target).value();
  ASSERT_EQ(last.size(), 4096u);
  EXPECT_EQ(last, std::string(4096, last[0]));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.json"});
}

TEST(AtomicTemporaries, OnlyTheHelpersOwnNamesAreTakenForItsTemporaryFiles) {
  TempDir dir;
  auto made = create_temporary_beside(dir / "state.kvd");
  ASSERT_TRUE(made);
  EXPECT_TRUE(is_atomic_temporary_name(made->second.filename().string())) << made->second;
  EXPECT_EQ(made->second.parent_path(), dir.path());
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".kvd-0a1b2c3d4e5f.tmp", true},   {".kvd-zzzzzzzzzzzz.tmp", true},  {".kvd-0a1b2c3d4e5.tmp", false},
      {".kvd-0a1b2c3d4e5fg.tmp", false}, {".kvd-0A1B2C3D4E5F.tmp", false}, {".kvd-0a1b2c3d4e-f.tmp", false},
      {"kvd-0a1b2c3d4e5f.tmp", false},   {".kvd-0a1b2c3d4e5f.tmpx", false}, {".kvd-0a1b2c3d4e5f.tm", false},
      {".kvd-scratch-Ab12Cd", false},    {"f.part.kvd.tmp", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_atomic_temporary_name(c.name), c.ours) << c.name;
}

TEST(AtomicTemporaries, TheSweepTakesOnlyFilesWrittenBeforeTheMoment) {
  TempDir dir;
  const auto moment = std::chrono::system_clock::now() - std::chrono::minutes(10);
  test::write_file(dir / "outside", "the user's");
  for (const char* name : {".kvd-aaaaaaaaaaaa.tmp", ".kvd-bbbbbbbbbbbb.tmp", "notours.tmp", ".kvd-cccccccccccc.tmp"})
    test::write_file(dir / name, "x");
  test::set_last_written(dir / ".kvd-aaaaaaaaaaaa.tmp", moment - std::chrono::seconds(1));
  test::set_last_written(dir / ".kvd-bbbbbbbbbbbb.tmp", moment + std::chrono::seconds(1));  // written after: a write under way
  test::set_last_written(dir / "notours.tmp", moment - std::chrono::hours(1));
  test::set_last_written(dir / ".kvd-cccccccccccc.tmp", moment - std::chrono::nanoseconds(1));
  std::filesystem::create_symlink(dir / "outside", dir / ".kvd-dddddddddddd.tmp");  // a link stays, and its file
  test::set_last_written(dir / ".kvd-dddddddddddd.tmp", moment - std::chrono::hours(1));
  test::set_last_written(dir / "outside", moment - std::chrono::hours(1));
  std::filesystem::create_directory(dir / ".kvd-eeeeeeeeeeee.tmp");  // so does a folder
  test::set_last_written(dir / ".kvd-eeeeeeeeeeee.tmp", moment - std::chrono::hours(1));

  sweep_atomic_temporaries(dir.path(), moment);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".kvd-bbbbbbbbbbbb.tmp", ".kvd-dddddddddddd.tmp",
                                                            ".kvd-eeeeeeeeeeee.tmp", "notours.tmp", "outside"}));
  EXPECT_EQ(test::read_file(dir / "outside"), "the user's");
  sweep_atomic_temporaries(dir / "missing", moment);  // nothing to list: nothing happens
}

// The sweep's moment for this program: nothing it writes is stamped before it.
TEST(Program, ItsOwnFilesAreNeverOlderThanItsStart) {
  TempDir dir;
  ASSERT_TRUE(write_atomic(dir / "f", "x"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  const auto written = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  EXPECT_LE(program_started(), written);
  EXPECT_LE(program_started(), std::chrono::system_clock::now());
}

TEST(UniqueFd, ClosesOnceAndHandsOver) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  UniqueFd a(raw);
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), raw);
  UniqueFd c;
  c = std::move(b);
  EXPECT_EQ(c.close(), 0);
  EXPECT_FALSE(c.valid());
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed, and only once: a second close would report EBADF
  EXPECT_EQ(c.close(), 0);
}

TEST(Program, ItsFolderHoldsTheRunningTest) {
  ASSERT_TRUE(program_path());
  EXPECT_EQ(program_path()->filename(), "base_files_test");
  EXPECT_EQ(program_dir(), program_path()->parent_path());
}

TEST(File, PositionedWritesAndExactReads) {
  TempDir dir;
  auto f = File::open(dir / "d", File::Mode::ReadWrite).value();
  ASSERT_TRUE(f.resize(10));
  const unsigned char a[] = {'x', 'y'};
  ASSERT_TRUE(f.write_at(8, a));
  unsigned char back[2];
  ASSERT_TRUE(f.read_exact_at(8, back));
  EXPECT_EQ(back[0], 'x');
  unsigned char beyond[4];
  EXPECT_FALSE(f.read_exact_at(8, beyond));  // a short file is an error, not a short read
  EXPECT_EQ(f.size().value(), 10u);
}

// Pieces written out of order, as a segmented download writes them: the pages
// leave the dirty state while the file is still open, and the bytes stay.
TEST(Writeback, StartsTheDiskWritesWhileTheFileIsWritten) {
  TempDir dir;
  const auto path = dir / "d";
  auto f = File::open(path, File::Mode::ReadWrite).value();
  constexpr std::size_t PIECE = 1 << 20, PIECES = 8;
  const std::string bytes = test::pattern_bytes(5, 0, PIECE * PIECES);
  auto piece = [&](std::size_t k) {
    return std::span(reinterpret_cast<const unsigned char*>(bytes.data()) + k * PIECE, PIECE);
  };
  for (std::size_t k = 0; k < PIECES; k += 2) ASSERT_TRUE(f.write_at(k * PIECE, piece(k)));
  auto pages = test::cached_pages(path);
  if (!pages) GTEST_SKIP() << "the kernel cannot tell dirty pages (no cachestat)";
  if (pages->dirty == 0) GTEST_SKIP() << "this machine writes pages back at once";
  auto clean = [&] { return test::cached_pages(path)->dirty == 0; };
  {
    Writeback writeback(f.fd(), std::chrono::milliseconds(20));
    EXPECT_TRUE(test::eventually(clean));
    for (std::size_t k = 1; k < PIECES; k += 2) ASSERT_TRUE(f.write_at(k * PIECE, piece(k)));
    EXPECT_TRUE(test::eventually(clean));
  }
  EXPECT_EQ(test::read_file(path), bytes);
}

}  // namespace
}  // namespace kvd
