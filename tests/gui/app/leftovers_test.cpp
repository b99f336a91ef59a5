// What killed runs leave for the next start: the hidden folders of an unpack
// beside the list's archives and the atomic-write helper's temporary files in the
// data folder. Only those exact names go, only what is older than this program,
// and never anything through a link.
#include <gtest/gtest.h>

#include "gui/app/fakes.h"
#include "gui/app/leftovers.h"
#include "gui/crash/report.h"

namespace kvd::app::test {
namespace {

namespace fs = std::filesystem;

using kvd::test::make_old;

// An unpack's hidden folder, half filled, last changed an hour ago.
fs::path old_unpack_folder(const fs::path& p) {
  kvd::test::write_file(p / "part/of/it.txt", "unpacked so far");
  for (const fs::path& q : {p / "part/of", p / "part", p}) make_old(q);
  return p;
}

store::Item archive_row(std::uint64_t id, const fs::path& dest) {
  store::Item i;
  i.id = id;
  i.url = "http://127.0.0.1:9/" + dest.filename().string();  // nothing listens there
  i.dest = dest;
  i.status = store::ItemStatus::Done;
  return i;
}

void write_list_of(AppHarness& h, const std::vector<store::Item>& rows) {
  fs::create_directories(h.data());
  store::save_downloads(h.data(), rows, &*h.secrets);
}

TEST(StartupLeftovers, AKilledUnpacksHiddenFolderGoesAndNothingElse) {
  AppHarness h;
  const fs::path dl = h.downloads_folder();
  const fs::path other = h.dir / "elsewhere";
  fs::create_directories(dl);
  fs::create_directories(other / "inner");
  kvd::test::write_file(other / "keep.txt", "not ours");
  kvd::test::write_file(other / "inner/keep.txt", "not ours either");

  const fs::path plain = old_unpack_folder(dl / ".photos.acilim-Ab12Cd");
  const fs::path numbered = old_unpack_folder(dl / ".backup (3).acilim-x9Y8z7");
  // A link inside is removed, never followed.
  fs::create_directory_symlink(other, numbered / "link");
  make_old(numbered);
  const fs::path in_sub = old_unpack_folder(h.dir / "sub/.data.acilim-QQQQQQ");

  std::vector<fs::path> kept;
  kept.push_back(old_unpack_folder(dl / ".photos.acilim-Ab12C"));       // one letter short
  kept.push_back(old_unpack_folder(dl / ".photos.acilim-Ab12Cd7"));     // one too many
  kept.push_back(old_unpack_folder(dl / ".photos.acilim-Ab_2Cd"));      // not a letter or digit
  kept.push_back(old_unpack_folder(dl / "photos.acilim-Ab12Cd"));       // not hidden
  kept.push_back(old_unpack_folder(dl / ".stranger.acilim-Ab12Cd"));    // no archive of the list
  kept.push_back(old_unpack_folder(dl / ".photos (1).acilim-Ab12Cd"));  // numbering starts at 2
  kept.push_back(old_unpack_folder(dl / ".photos (02).acilim-Ab12Cd"));
  kept.push_back(old_unpack_folder(dl / ".notes.acilim-Ab12Cd"));       // the row is not an archive
  kept.push_back(dl / ".photos.acilim-Zz99Zz");  // young: an unpack of this run
  kvd::test::write_file(kept.back() / "f", "being unpacked");
  kept.push_back(dl / ".photos.acilim-Lnk000");  // a link of that name, to a folder of the user
  fs::create_directory_symlink(other, kept.back());
  make_old(kept.back());
  kept.push_back(dl / ".photos.acilim-File00");  // a file, not a folder
  kvd::test::write_file(kept.back(), "x");
  make_old(kept.back());

  write_list_of(h, {archive_row(1, dl / "photos.ZIP"), archive_row(2, dl / "backup.tar.gz"),
                    archive_row(3, h.dir / "sub/data.7z"), archive_row(4, dl / "notes.txt")});
  App& app = h.start();
  app.on_exit();

  for (const auto& gone : {plain, numbered, in_sub}) EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  EXPECT_EQ(kvd::test::read_file(other / "keep.txt"), "not ours");
  EXPECT_EQ(kvd::test::read_file(other / "inner/keep.txt"), "not ours either");
}

// Where the data files are written: the data folder and the approved crash reports.
TEST(StartupLeftovers, TheAtomicWritesTemporaryFilesInTheDataFolderGoWhenOlderThanTheProgram) {
  AppHarness h;
  const fs::path reports = crash::approved_reports_dir(h.data());
  std::vector<fs::path> gone, kept;
  for (const fs::path& folder : {h.data(), reports}) {
    gone.push_back(folder / ".kvd-0a1b2c3d4e5f.tmp");
    kvd::test::write_file(gone.back(), "half a list");
    make_old(gone.back());
    kept.push_back(folder / ".kvd-0a1b2c3d4e5.tmp");  // not the helper's name
    kvd::test::write_file(kept.back(), "x");
    make_old(kept.back());
    kept.push_back(folder / ".kvd-aaaaaaaaaaaa.tmp");  // young: a write of this run
    kvd::test::write_file(kept.back(), "x");
  }
  App& app = h.start();
  app.on_exit();
  for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST(UnpackLeftovers, TheFoldersAnUnpackMakesAreTheOnesSwept) {
  kvd::test::TempDir dir("kvd-unpack-names");
  for (std::string target : {"photos", "photos (2)", "photos (999)", "photos (2) (3)"}) {
    std::string made = (dir / unpack_scratch_pattern(target)).string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr) << made;
    EXPECT_TRUE(is_unpack_scratch_name(fs::path(made).filename().string(), {"photos", "photos (2)"})) << made;
    EXPECT_FALSE(is_unpack_scratch_name(fs::path(made).filename().string(), {"photo", "Photos"})) << made;
  }
  EXPECT_FALSE(is_unpack_scratch_name(".photos (1000).acilim-Ab12Cd", {"photos"}));
  EXPECT_FALSE(is_unpack_scratch_name(".acilim-Ab12Cd", {""}));
}

}  // namespace
}  // namespace kvd::app::test
