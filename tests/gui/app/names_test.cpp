// Where a new file goes: clean names, numbered names, and the folder rules.
#include <gtest/gtest.h>

#include "gui/jobs/names.h"
#include "support/files.h"

namespace kvd::jobs {
namespace {

TEST(SafeFileName, CleansToOneComponent) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  report.pdf  ", "report.pdf"},
      {"a:b/c?d", "a_b_c_d"},
      {"trail?", "trail_"},           // trailing underscores stay
      {". . ..", "indirme"},          // only dots and spaces
      {"", "indirme"},
      {"../../etc/passwd", ".._.._etc_passwd"},  // never leaves the folder
      {"/abs", "_abs"},
      {"..", "indirme"},
      {".bashrc", ".bashrc"},          // a leading dot stays
      {"x\x01y\x7f", "x_y_"},
      {"tab\tname", "tab_name"},
      {"x\xc2\x85y", "x_y"},          // U+0085 is a control character
      {"\xc2\x85lead", "lead"},        // and white space at the ends
      {"name. . ", "name"},
      {std::string(200, 'a') + ".zip", std::string(176, 'a') + ".zip"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
    EXPECT_EQ(std::filesystem::path(safe_file_name(c.in)).filename().string(), safe_file_name(c.in));
  }
}

TEST(SplitName, ExtensionRules) {
  struct Case {
    std::string name, stem, ext;
  };
  const Case cases[] = {{"a.zip", "a", ".zip"}, {"a.tar.gz", "a.tar", ".gz"}, {".profile", ".profile", ""},
                        {"noext", "noext", ""}, {"..", "..", ""},          {"", "indirme", ""}};
  for (const auto& c : cases) {
    auto p = split_name(c.name);
    EXPECT_EQ(p.stem, c.stem) << c.name;
    EXPECT_EQ(p.ext, c.ext) << c.name;
  }
}

TEST(NumberedSuffix, OnlyWholeDecimalNumbers) {
  struct Case {
    std::string file;
    std::optional<std::uint64_t> n;
  };
  const Case cases[] = {{"a (7).zip", 7},
                        {"a (+7).zip", 7},
                        {"a (+).zip", std::nullopt},
                        {"a (-1).zip", std::nullopt},
                        {"a ().zip", std::nullopt},
                        {"a (7x).zip", std::nullopt},
                        {"a (18446744073709551615).zip", UINT64_MAX},
                        {"a (18446744073709551616).zip", std::nullopt},
                        {"b (7).zip", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(numbered_suffix("a (", ").zip", "/d/" + c.file), c.n) << c.file;
}

TEST(TakenPaths, NumbersPastTheListAndTheDisk) {
  kvd::test::TempDir dir("kvd-names");
  const auto d = dir.path();
  TakenPaths taken;
  EXPECT_EQ(taken.choose(d, "a.zip"), d / "a.zip");
  EXPECT_EQ(taken.choose(d, "a.zip"), d / "a (2).zip");
  // A number used anywhere in the list, whatever the folder, is the base.
  taken.add("/elsewhere/a (7).zip");
  EXPECT_EQ(taken.choose(d, "a.zip"), d / "a (8).zip");
  // A leftover .part on disk takes the name too, and so does a folder.
  kvd::test::write_file(d / "b.bin.part", "x");
  std::filesystem::create_directory(d / "c");
  EXPECT_EQ(taken.choose(d, "b.bin"), d / "b (2).bin");
  EXPECT_EQ(taken.choose(d, "c"), d / "c (2)");
  // A name whose only dot is its first has no extension.
  EXPECT_EQ(taken.choose(d, ".cfg"), d / ".cfg");
  EXPECT_EQ(taken.choose(d, ".cfg"), d / ".cfg (2)");
  // Separators count alike when paths are compared.
  TakenPaths other;
  other.add("/x//y/./z.txt");
  EXPECT_TRUE(other.taken("/x/y/z.txt"));
  EXPECT_FALSE(other.taken("/x/y/Z.txt"));
}

TEST(TakenPaths, ReservationsOfRunningJobsCount) {
  NameReservations r;
  {
    std::lock_guard lock(r.mutex());
    r.reserve("/d/index.mp4", 1);
  }
  std::lock_guard lock(r.mutex());
  TakenPaths taken(&r);
  EXPECT_EQ(taken.choose("/d", "index.mp4"), std::filesystem::path("/d/index (2).mp4"));
}

}  // namespace
}  // namespace kvd::jobs
