/*
 * Feeds the update manifest code with tables of inputs: which of two version texts is newer, which
 * texts can be read as a manifest, and which manifests that were read may be installed from.
 * Reading and validity are separate steps: read_manifest accepts an empty file list and a
 * two-digit sha256, while manifest_entries_valid refuses an empty list and a digest one digit
 * short. The last test covers the staging path and the file digest, and is the only one that
 * touches the disk.
 */
#include "gui/update/manifest.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace kvd::update {
namespace {

// A part that is no number counts as 0, so "1.x.3" and "1..3" rank with "1.0.3", and a fourth part
// is ignored. Numbers compare by value (1.10.0 over 1.9.9), but pre-release text compares letter
// by letter: "beta.2" beats "beta.10" because '2' is above '1'.
TEST(UpdateVersion, OrderOfVersionTexts) {
  struct Case {
    std::string_view a, b;
    // Both false means that the two texts rank as equal.
    bool a_newer, b_newer;
  } cases[] = {
      {"vv2.1", "2.1.0", false, false},
      {"1.2.3.9", "1.2.3", false, false},
      {"1.2.3+7", "1.2.3", false, false},
      {"1.x.3", "1.0.3", false, false},
      {"1.2.3", "1.2.3-beta", true, false},
      {"1.2.3-beta.2", "1.2.3-beta.10", true, false},
      {"1.2.3-beta", "1.2.3-beta.1", false, true},
      {"1.10.0", "1.9.9", true, false},
      {"2.0.0", "1.99.99", true, false},
      {" 1.2.4\n", "1.2.3", true, false},
      {"1.2.+4", "1.2.0", false, false},  // build information starts at the first "+"
      {"1.2.99999999999999999999", "1.2.0", false, false},  // overflow reads as 0
      {"1..3", "1.0.3", false, false},
      {"V1.2.3", "0.2.3", false, false},  // only small v letters are dropped
      {"", "0.0.0", false, false},
  };
  for (const auto& c : cases) {
    // Each pair is asked both ways round, since one false answer cannot tell "equal" from "older".
    EXPECT_EQ(version_is_newer(c.a, c.b), c.a_newer) << c.a << " over " << c.b;
    EXPECT_EQ(version_is_newer(c.b, c.a), c.b_newer) << c.b << " over " << c.a;
  }
  EXPECT_EQ(parse_version("v1.2.3-rc.1+build"), (ParsedVersion{1, 2, 3, false, "rc.1"}));
}

TEST(UpdateManifest, ReadingRules) {
  // The short digest is enough here because reading does not check its length.
  const std::string entry = R"({"name":"kvd","url":"https://h/kvd","sha256":"ab"})";
  struct Case {
    std::string name, text;
    bool ok;
  } cases[] = {
      {"object", R"({"version":"1.0.0","files":[)" + entry + "]}", true},
      {"white space around", " \n\t{\"version\":\"1\",\"files\":[]}\r\n ", true},
      {"unknown keys skipped", R"({"version":"1","x":{"y":[1,2]},"files":[]})", true},
      {"array form", R"(["1.0.0","2026-01-01","notes",[["kvd","https://h/kvd","ab"]]])", true},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"1\",\"files\":[]}", false},
      {"text after it", R"({"version":"1","files":[]} x)", false},
      {"key twice", R"({"version":"1","version":"2","files":[]})", false},
      {"files missing", R"({"version":"1"})", false},
      {"version missing", R"({"files":[]})", false},
      {"entry without sha256", R"({"version":"1","files":[{"name":"kvd","url":"https://h/kvd"}]})", false},
      {"version not a string", R"({"version":1,"files":[]})", false},
  };
  // The rows compare only success or failure; the contents are checked below.
  for (const auto& c : cases) EXPECT_EQ(read_manifest(c.text).has_value(), c.ok) << c.name;
  // The array form has no keys, so a value's position alone decides its field.
  auto m = read_manifest(R"(["1.0.0","2026-01-01","notes",[["kvd","https://h/kvd","ab"]]])");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (Manifest{"1.0.0", "2026-01-01", "notes", {{"kvd", "https://h/kvd", "ab"}}}));
  // The reader's fault names the record it expected.
  auto bad = read_manifest("\"x\"");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("struct Manifest"), std::string::npos) << bad.error();
}

TEST(UpdateManifest, OnlyTheProgramsMayBeNamed) {
  // 64 hex digits are a full SHA-256, so a row that should fail does so for its own fault and not
  // for the digest.
  const std::string digest(64, 'a');
  auto one = [&](std::string name, std::string url = "https://h/f") {
    return Manifest{"9.0.0", "", "", {{std::move(name), std::move(url), digest}}};
  };
  struct Case {
    std::string what;
    Manifest m;
    bool valid;
  } cases[] = {
      {"the window program", one("MarluneDownloadManager"), true},
      {"kvd", one("kvd"), true},
      {"the bridge", one("kvd-kopru"), true},
      {"loopback address", one("kvd", "http://127.0.0.1:8080/kvd"), true},
      {"three programs", Manifest{"9", "", "", {{"kvd", "https://h/a", digest}, {"kvd-kopru", "https://h/b", digest},
                                               {"MarluneDownloadManager", "https://h/c", digest}}},
       true},
      {"with .exe", one("kvd.exe"), false},
      {"other letter case", one("KVD"), false},
      {"a backup", one("kvd.eski"), false},
      {"another file of the folder", one("settings.json"), false},
      {"parent folder", one("../kvd"), false},
      {"absolute path", one("/usr/bin/kvd"), false},
      {"sub folder", one("bin/kvd"), false},
      {"dot dot", one(".."), false},
      {"empty name", one(""), false},
      {"name twice", Manifest{"9", "", "", {{"kvd", "https://h/a", digest}, {"kvd", "https://h/b", digest}}}, false},
      {"no files", Manifest{"9", "", "", {}}, false},
      {"plain http elsewhere", one("kvd", "http://example.org/kvd"), false},
      {"short digest", Manifest{"9", "", "", {{"kvd", "https://h/a", std::string(63, 'a')}}}, false},
  };
  // A name must match one of the three programs exactly, which is why paths, suffixes and other
  // letter cases are all refused alike.
  for (const auto& c : cases) EXPECT_EQ(manifest_entries_valid(c.m), c.valid) << c.what;
}

TEST(UpdateManifest, StagingFolderAndFileDigest) {
  EXPECT_EQ(staging_folder("/d", "1.4.0"), std::filesystem::path("/d/guncelleme/1_4_0"));
  // Each dot, slash and backslash becomes one underscore, so "../" turns into "___" and a version
  // text cannot lead out of the staging folder.
  EXPECT_EQ(staging_folder("/d", "../x\\y/z"), std::filesystem::path("/d/guncelleme/___x_y_z"));
  test::TempDir dir("kvd-update");
  test::write_file(dir / "f", "abc");
  // The known SHA-256 of the three bytes "abc", a value that does not come from the code under
  // test.
  EXPECT_EQ(sha256_file_hex(dir / "f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A missing file gives no digest, not the digest of empty content.
  EXPECT_EQ(sha256_file_hex(dir / "missing"), std::nullopt);
  EXPECT_EQ(sha256_file_hex(dir.path()), std::nullopt);  // a folder cannot be read as a file
}

}  // namespace
}  // namespace kvd::update
