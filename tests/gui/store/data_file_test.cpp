// The atomic save of the data files, the save-error slot and rejected files.
#include "gui/store/data_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "base/error.h"
#include "gui/store/downloads.h"
#include "gui/store/grab.h"
#include "gui/store/quota.h"
#include "gui/store/settings.h"
#include "support/files.h"

namespace kvd::store {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The slots are process-wide: start every test with nothing left to show.
void clear_slot(const test::TempDir&) {
  while (take_save_error()) {
  }
}

TEST(SaveDataFile, CreatesMissingFoldersPrivateAndLeavesNoTemporary) {
  test::TempDir dir;
  fs::path folder = dir / "a/b/data";
  save_data_file(folder, kDownloadsFile, std::string("[]"));
  EXPECT_EQ(test::read_file(folder / "downloads.json"), "[]");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(folder / "downloads.json"), 0600u);
  EXPECT_EQ(take_save_error(), std::nullopt);
}


TEST(SaveDataFile, FailuresNameTheTargetAndKeepTheOldFile) {
  test::TempDir dir;
  clear_slot(dir);
  struct Case {
    const char* what;
    fs::path folder;
    FileText text;
    std::string reason;
  };
  test::write_file(dir / "plain", "not a folder");
  fs::create_directories(dir / "held/kota.json");
  fs::create_directories(dir / "kept");
  test::write_file(dir / "kept/grab_projects.json", "previous");
  const Case cases[] = {
      {"a file stands where the folder should be", dir / "plain/sub", std::string("[]"), os_error_text(ENOTDIR)},
      {"the data folder is a file", dir / "plain", std::string("[]"), os_error_text(ENOTDIR)},
      {"a folder at the target path", dir / "held", std::string("{}"), os_error_text(EISDIR)},
      {"a record that cannot be serialised", dir / "kept",
       data_file_text(std::filesystem::path("bad\xff")), "path contains invalid UTF-8 characters"},
  };
  const std::string_view names[] = {kDownloadsFile, kSettingsFile, kQuotaFile, kGrabProjectsFile};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    save_data_file(cases[i].folder, names[i], cases[i].text);
    auto text = take_save_error();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, (cases[i].folder / names[i]).string() + ": " + cases[i].reason);
    if (fs::is_directory(cases[i].folder)) {
      for (const auto& e : fs::directory_iterator(cases[i].folder))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
    clear_slot(dir);
  }
  EXPECT_EQ(test::read_file(dir / "kept/grab_projects.json"), "previous");
  EXPECT_TRUE(fs::is_directory(dir / "held/kota.json"));
}

TEST(SaveDataFile, TemporaryIsNeverFollowedThroughALink) {
  test::TempDir dir;
  clear_slot(dir);
  test::write_file(dir / "elsewhere", "precious");
  fs::create_directories(dir / "data");
  fs::create_symlink(dir / "elsewhere", dir / "data/settings.json.tmp");
  save_data_file(dir / "data", kSettingsFile, std::string("{}"));
  EXPECT_EQ(test::read_file(dir / "elsewhere"), "precious");
  EXPECT_EQ(test::read_file(dir / "data/settings.json"), "{}");
  EXPECT_EQ(mode_of(dir / "data/settings.json"), 0600u);
  EXPECT_EQ(take_save_error(), std::nullopt);
}

TEST(SaveErrorSlot, OneNoticePerFileAndRunOfFailures) {
  test::TempDir dir;
  clear_slot(dir);
  test::write_file(dir / "plain", "x");
  fs::path bad = dir / "plain/data";
  EXPECT_FALSE(save_data_file(bad, kDownloadsFile, std::string("[]")));
  EXPECT_FALSE(save_data_file(bad, kDownloadsFile, std::string("[ ]")));
  // Still pending: the first failure stays.
  auto first = take_save_error();
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find("downloads.json: "), std::string::npos);
  EXPECT_EQ(take_save_error(), std::nullopt);
  save_data_file(bad, kDownloadsFile, std::string("[]"));
  EXPECT_EQ(take_save_error(), std::nullopt) << "shown already";

  EXPECT_TRUE(save_data_file(dir / "good", kDownloadsFile, std::string("[]")));
  save_data_file(bad, kDownloadsFile, std::string("{}"));
  EXPECT_EQ(take_save_error(), std::nullopt) << "another folder's list ends no run of this one";
}

TEST(SaveErrorSlot, AnotherFilesSaveNeverHidesAFailure) {
  test::TempDir dir;
  clear_slot(dir);
  test::write_file(dir / "plain", "x");
  fs::path bad = dir / "plain/data";
  fs::create_directories(dir / "data/downloads.json");  // a folder where the list should be
  // The list fails, then the quota beside it is saved, as the saver does.
  EXPECT_FALSE(save_data_file(dir / "data", kDownloadsFile, std::string("[]")));
  EXPECT_TRUE(save_data_file(dir / "data", kQuotaFile, std::string("{}")));
  EXPECT_FALSE(save_data_file(bad, kSettingsFile, std::string("{}")));
  auto first = take_save_error();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (dir / "data/downloads.json").string() + ": " + os_error_text(EISDIR));
  auto second = take_save_error();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->find("settings.json: "), std::string::npos);
  EXPECT_EQ(take_save_error(), std::nullopt);

  // Once the list is saved, its next failure is shown again.
  fs::remove(dir / "data/downloads.json");
  EXPECT_TRUE(save_data_file(dir / "data", kDownloadsFile, std::string("[]")));
  fs::remove(dir / "data/downloads.json");
  fs::create_directories(dir / "data/downloads.json");
  EXPECT_FALSE(save_data_file(dir / "data", kDownloadsFile, std::string("[]")));
  EXPECT_TRUE(take_save_error().has_value());
}

// The core keeps its changes marked unsaved unless the save says it worked.
TEST(SaveErrorSlot, EverySaveSaysWhetherItWorked) {
  test::TempDir dir;
  clear_slot(dir);
  test::write_file(dir / "plain", "x");
  const fs::path bad = dir / "plain/data";
  const std::pair<const char*, std::function<bool(const fs::path&)>> saves[] = {
      {"settings", [](const fs::path& f) { return save_settings(f, Settings::make_default()); }},
      {"downloads", [](const fs::path& f) { return save_downloads(f, {}); }},
      {"grab projects", [](const fs::path& f) { return save_grab_projects(f, {}); }},
      {"quota", [](const fs::path& f) { return save_quota(f, Quota{}); }},
  };
  for (const auto& [name, save] : saves) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(save(bad));
    EXPECT_TRUE(take_save_error().has_value());
    EXPECT_TRUE(save(dir / "data"));
    EXPECT_EQ(take_save_error(), std::nullopt);
  }
}

TEST(RejectedFiles, MovedAsideByTheNextSaveNotOverwritten) {
  test::TempDir dir;
  test::write_file(dir / "downloads.json", "[{\"id\":\"bad\"}]");
  struct Row {
    std::uint64_t id = 0;
    static const json::Record<Row>& json_record() {
      static const auto r = json::Record<Row>("Row").field("id", &Row::id);
      return r;
    }
  };
  EXPECT_FALSE(load_data_file<std::vector<Row>>(dir.path(), kDownloadsFile).has_value());
  EXPECT_EQ(test::read_file(dir / "downloads.json"), "[{\"id\":\"bad\"}]") << "loading changes nothing";
  save_data_file(dir.path(), kDownloadsFile, std::string("[]"));
  auto moved = moved_aside_files();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].parent_path(), dir.path());
  EXPECT_TRUE(moved[0].filename().string().starts_with("downloads.json.rejected-"));
  EXPECT_EQ(test::read_file(moved[0]), "[{\"id\":\"bad\"}]");
  EXPECT_EQ(test::read_file(dir / "downloads.json"), "[]");
  // Only once: the file now in place is ours.
  save_data_file(dir.path(), kDownloadsFile, std::string("[ ]"));
  EXPECT_EQ(moved_aside_files().size(), 1u);
  // A missing file is no rejection.
  EXPECT_FALSE(load_data_file<std::vector<Row>>(dir.path(), kQuotaFile).has_value());
  save_data_file(dir.path(), kQuotaFile, std::string("{}"));
  EXPECT_EQ(moved_aside_files().size(), 1u);
}

}  // namespace
}  // namespace kvd::store
