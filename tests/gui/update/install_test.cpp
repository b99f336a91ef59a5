#include "gui/update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "gui/update/release_fixture.h"
#include "gui/winsys/process.h"

namespace kvd::update {
namespace {

namespace fs = std::filesystem;
using kvd::test::read_file;
using kvd::test::sha256_hex;
using kvd::test::write_file;

std::optional<std::string> real_start(const std::vector<std::string>& argv) {
  if (auto started = winsys::spawn_detached(argv); !started) return started.error().message();
  return std::nullopt;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A program folder with the old programs and other files of the user, and a
// staged release.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program);
    write_file(program / "MarluneDownloadManager", "old window program");
    ::chmod((program / "MarluneDownloadManager").c_str(), 0755);
    write_file(program / "kvd", "old console");
    ::chmod((program / "kvd").c_str(), 0750);
    write_file(program / "notes.txt", "the user's");
  }
  // Stages the files (0644, as downloads are written) and lists them in this order.
  UpdateInstall stage(const std::vector<std::pair<std::string, std::string>>& files) {
    UpdateInstall in{{"99.0.0", "", "", {}}, staging};
    for (const auto& [name, content] : files) {
      write_file(staging / name, content);
      ::chmod((staging / name).c_str(), 0644);
      in.manifest.files.push_back({name, "https://h/" + name, sha256_hex(content)});
    }
    return in;
  }
  InstallPlace place() const { return {program, program / "MarluneDownloadManager", 4242}; }
  void expect_untouched() const {
    EXPECT_EQ(read_file(program / "MarluneDownloadManager"), "old window program");
    EXPECT_EQ(read_file(program / "kvd"), "old console");
    EXPECT_FALSE(fs::exists(program / "kvd-kopru"));
    EXPECT_EQ(read_file(program / "notes.txt"), "the user's");
    EXPECT_EQ(mode_of(program / "kvd"), 0750u);
  }

  kvd::test::TempDir dir{"kvd-install"};
  fs::path program = dir / "bin";
  fs::path staging = dir / "data/guncelleme/99_0_0";
};

TEST_F(Install, ReplacesWithBackupsKeepsModesAndRestartsWithTheOldPid) {
  auto in = stage({{"kvd", "new console"}, {"kvd-kopru", "new bridge"},
                   {"MarluneDownloadManager", test::recording_program("v99")}});
  in.manifest.files[0].sha256 = sha256_hex("new console");
  for (char& c : in.manifest.files[0].sha256) c = static_cast<char>(std::toupper(c));  // either case
  ASSERT_TRUE(install_update(in, place(), real_start));
  EXPECT_EQ(test::wait_for_file(program / "argv.txt"), "--guncellendi\n4242\n");
  EXPECT_EQ(read_file(program / "kvd"), "new console");
  EXPECT_EQ(read_file(program / "kvd.eski"), "old console");
  EXPECT_EQ(read_file(program / "MarluneDownloadManager.eski"), "old window program");
  EXPECT_EQ(read_file(program / "kvd-kopru"), "new bridge");
  EXPECT_FALSE(fs::exists(program / "kvd-kopru.eski"));  // it was new
  EXPECT_EQ(mode_of(program / "kvd"), 0750u);
  EXPECT_EQ(mode_of(program / "MarluneDownloadManager"), 0755u);
  EXPECT_EQ(mode_of(program / "kvd-kopru"), 0755u);
  EXPECT_EQ(read_file(staging / "kvd"), "new console");  // the staged copy stays
}

TEST_F(Install, OneFileFailingItsDigestUndoesTheOthers) {
  auto in = stage({{"kvd-kopru", "new bridge"}, {"kvd", "new console"}, {"MarluneDownloadManager", "new window"}});
  write_file(staging / "MarluneDownloadManager", "changed after staging");
  bool started = false;
  auto r = install_update(in, place(), [&](const std::vector<std::string>&) {
    started = true;
    return std::optional<std::string>();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MarluneDownloadManager: dogrulama tutmadi");
  EXPECT_FALSE(started);
  expect_untouched();
  EXPECT_FALSE(fs::exists(program / "kvd.eski"));

  fs::remove(staging / "MarluneDownloadManager");
  r = install_update(in, place(), real_start);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MarluneDownloadManager: dogrulama tutmadi");
  expect_untouched();
}

TEST_F(Install, NoNewProgramRunningMeansNoUpdate) {
  auto in = stage({{"kvd", "new console"}, {"MarluneDownloadManager", test::recording_program("v99")}});
  InstallPlace gone = place();
  gone.program_file = program / "MarluneDownloadManager-moved";
  auto r = install_update(in, gone, real_start);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("yeniden baslatilamadi: ")) << r.error();
  expect_untouched();
  EXPECT_FALSE(fs::exists(program / "argv.txt"));

  EXPECT_EQ(install_update(in, InstallPlace{}, real_start).error(), "program klasoru bulunamadi");
  expect_untouched();
}

TEST_F(Install, ABackupThatCannotBeMadeUndoesTheFilesBefore) {
  auto in = stage({{"kvd", "new console"}, {"kvd-kopru", "new bridge"}});
  write_file(program / "kvd-kopru", "old bridge");
  // A folder holding the backup's name: the old bridge cannot move there.
  fs::create_directories(program / "kvd-kopru.eski" / "x");
  auto r = install_update(in, place(), real_start);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("kvd-kopru: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with("(os error 21)")) << r.error();  // nothing left unrestored
  EXPECT_EQ(read_file(program / "kvd"), "old console");
  EXPECT_EQ(read_file(program / "kvd-kopru"), "old bridge");
  EXPECT_FALSE(fs::exists(program / "kvd.eski"));
}

TEST(UpdateRollback, ReportsWhatCouldNotBeRestoredAndRestoresTheRest) {
  kvd::test::TempDir dir{"kvd-rollback"};
  write_file(dir / "a", "new a");
  write_file(dir / "a.eski", "old a");
  write_file(dir / "b", "new b");  // new file: no backup
  // c's backup cannot go back: a non-empty folder stands where its target is.
  fs::create_directories(dir / "c" / "inside");
  write_file(dir / "c.eski", "old c");
  std::vector<Replacement> done{{dir / "a", dir / "a.eski"}, {dir / "b", dir / "b.eski"}, {dir / "c", dir / "c.eski"}};
  std::string report = rollback_update(done);
  EXPECT_TRUE(report.starts_with("; geri alinamayanlar (yedekler .eski olarak duruyor): " + (dir / "c").string() + " ("))
      << report;
  EXPECT_EQ(read_file(dir / "a"), "old a");
  EXPECT_FALSE(fs::exists(dir / "b"));
  EXPECT_EQ(read_file(dir / "c.eski"), "old c");
  EXPECT_EQ(rollback_update({}), "");
}

TEST(UpdateLeftovers, OnlyTheThreeBackupsAndAfterAnUpdateTheStaging) {
  kvd::test::TempDir dir{"kvd-leftovers"};
  const fs::path program = dir / "bin";
  const fs::path data = dir / "data";
  const std::vector<std::string> swept = {"MarluneDownloadManager.eski", "kvd.eski", "kvd-kopru.eski"};
  const std::vector<std::string> kept = {"kvd",        "MarluneDownloadManager", "kvd.exe.eski", "other.eski",
                                         "KVD.eski",   "kvd.eski.txt",          "notes.txt"};
  for (const auto& n : swept) write_file(program / n, "x");
  for (const auto& n : kept) write_file(program / n, "x");
  fs::create_directories(program / "kvd-kopru.eski.d");
  write_file(data / "guncelleme/98_0_0/kvd", "old staging");
  write_file(data / "settings.json", "{}");

  clean_update_leftovers(program, data, false);
  for (const auto& n : swept) EXPECT_FALSE(fs::exists(program / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(program / n)) << n;
  EXPECT_TRUE(fs::exists(data / "guncelleme/98_0_0/kvd"));

  clean_update_leftovers(program, data, true);
  EXPECT_FALSE(fs::exists(data / "guncelleme"));
  EXPECT_TRUE(fs::exists(data / "settings.json"));
  clean_update_leftovers(std::nullopt, data, true);  // no program folder: nothing else happens
}

}  // namespace
}  // namespace kvd::update
