/*
 * Checks how texts are found for a language: built-in tables, overlaid by JSON files from a
 * program and a data folder, with English and then the key itself as fallbacks. It also covers the
 * language list, the folders searched, placeholders, translated errors and reading during a
 * switch. Language, roots and translator are shared by the whole process, so tests set the roots
 * and write their files before the set_language call that should see them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "gui/i18n/i18n.h"

// Every test runs in a process of its own (one ctest entry per test), so the
// process-wide language and translator start empty in each.
namespace kvd {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty program and data folder under a root named after the process id, so
// tests running in parallel do not share files.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kvd-i18n-" + std::to_string(::getpid()));
    // Process ids are reused, so a folder left by an earlier run is cleared first.
    fs::remove_all(root_);
    fs::create_directories(program() / "lang");
    fs::create_directories(data() / "lang");
    // The order matters: where both folders define a key, the data folder's text wins.
    set_resource_roots({program(), data()});
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path program() const { return root_ / "prog"; }
  fs::path data() const { return root_ / "data"; }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next call reads it.
  static void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
  fs::path root_;
};

// Depends on no language having been set earlier in the process.
TEST(Translations, BeforeAnyLanguage) {
  EXPECT_EQ(tr("menu.file"), "menu.file");
  EXPECT_EQ(tr_opt("menu.file"), std::nullopt);
  EXPECT_EQ(current_language(), "");
}

TEST_F(Folders, FallbackOrder) {
  // An empty text and a missing key must stay distinct: the first is a translation, the second
  // falls back.
  write(data() / "lang" / "de.json", R"({"menu.file": "", "only.here": "x"})");
  set_language("de");
  EXPECT_EQ(current_language(), "de");
  EXPECT_EQ(tr("menu.file"), "");  // an empty text stays empty
  EXPECT_EQ(tr("only.here"), "x");
  EXPECT_EQ(tr("no.such.key"), "no.such.key");
  EXPECT_EQ(tr_opt("no.such.key"), std::nullopt);
  // There is no table or file for this code. It is still kept as the current language, its texts
  // come from English, and it does not join the language list.
  set_language("xx");
  EXPECT_EQ(current_language(), "xx");
  EXPECT_EQ(tr("menu.file"), "File");
  EXPECT_EQ(tr("queue.main"), "Main queue");
  for (const auto& l : available_languages()) EXPECT_NE(l.code, "xx");
  set_language("tr");
  EXPECT_EQ(tr("err.cancelled"), "İptal edildi");
  // Only an exact two-letter built-in code picks a built-in table.
  set_language("TR");
  EXPECT_EQ(tr("err.cancelled"), "Cancelled");
  set_language("tr-TR");
  EXPECT_EQ(tr("err.cancelled"), "Cancelled");
}

TEST_F(Folders, UserFilesOverlayKeyByKey) {
  write(program() / "lang" / "tr.json", R"({"menu.file": "program", "menu.view": "program"})");
  // The key appears twice in one object, and the later value counts.
  write(data() / "lang" / "tr.json", R"({"menu.file": "data", "menu.file": "data, later"})");
  set_language("tr");
  EXPECT_EQ(tr("menu.file"), "data, later");
  EXPECT_EQ(tr("menu.view"), "program");
  // Neither file has this key, so the built-in Turkish text shows through.
  EXPECT_EQ(tr("menu.help"), "Yardım");
  // An English file changes every language's fallback.
  write(data() / "lang" / "en.json", R"({"x.only_en": "from en"})");
  set_language("tr");
  EXPECT_EQ(tr("x.only_en"), "from en");
}

// Most of these texts hold a readable "menu.file" before or beside the fault. A reader that kept
// the good part would show "bad" instead of the built-in "Dosya".
TEST_F(Folders, UnusableFilesAreIgnoredWhole) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"bom", "\xEF\xBB\xBF{\"menu.file\": \"bad\"}"},
      {"number", R"({"menu.file": "bad", "n": 1})"},
      {"not utf8", "{\"menu.file\": \"bad\xFF\"}"},
      {"array", R"(["menu.file"])"},
      {"trailing", R"({"menu.file": "bad"} x)"},
      {"nested", R"({"menu.file": "bad", "o": {}})"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_locale_file(c.text), std::nullopt);
    write(data() / "lang" / "tr.json", c.text);
    // No built-in table has this code, so it could enter the list only through the broken file.
    write(data() / "lang" / "eo.json", c.text);
    set_language("tr");
    EXPECT_EQ(tr("menu.file"), "Dosya");
    for (const auto& l : available_languages()) EXPECT_NE(l.code, "eo");
  }
  EXPECT_TRUE(parse_locale_file(" \r\n\t{\"a\": \"b\\u00e7\"} \n"));
}

TEST_F(Folders, LanguageList) {
  write(data() / "lang" / "eo.json", R"({"_name": "Esperanto", "menu.file": "Dosiero"})");
  write(program() / "lang" / "xq.json", R"({"menu.file": "x"})");
  write(program() / "lang" / "de.json", R"({"_name": "Deutsch, eigene"})");
  write(program() / "lang" / "x.JSON", R"({"_name": "upper"})");
  write(program() / "lang" / ".json", R"({"_name": "dot"})");
  write(program() / "lang" / "x.y.json", R"({"_name": "XY", "menu.file": "xy"})");
  write(program() / "lang" / "fr.json", R"({"menu.file": "a"})");
  write(data() / "lang" / "xq.json", R"({"_name": "Q from data"})");
  auto list = available_languages();
  auto builtins = builtin_locales();
  ASSERT_GE(list.size(), builtins.size());
  // Built-in languages come first and in their own order, even when a file changes the name of
  // one.
  for (std::size_t i = 0; i < builtins.size(); ++i) EXPECT_EQ(list[i].code, builtins[i].code);
  auto find = [&](std::string_view code) -> const Language* {
    for (const auto& l : list) {
      if (l.code == code) return &l;
    }
    return nullptr;
  };
  ASSERT_TRUE(find("eo"));
  EXPECT_EQ(find("eo")->name, "Esperanto");
  ASSERT_TRUE(find("xq"));
  // Both folders have this code. The program file gives no name, so the one from the data folder
  // is used, and the language is listed once.
  EXPECT_EQ(find("xq")->name, "Q from data");
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const Language& l) { return l.code == "xq"; }), 1);
  // Only the final ".json" is removed, so "x.y.json" gives the code "x.y".
  ASSERT_TRUE(find("x.y"));
  EXPECT_EQ(find("x.y")->name, "XY");
  // The extension must be lower case: "x.JSON" adds no language. Nor does ".json", whose code
  // would be empty.
  EXPECT_FALSE(find("x"));
  EXPECT_FALSE(find(""));
  EXPECT_EQ(list[0].name, "Türkçe");
  EXPECT_EQ(list[1].name, "English");
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    if (list[i].code == "de") {
      EXPECT_EQ(list[i].name, "Deutsch, eigene");
    }
    // A file without "_name" replaces even a built-in name, leaving the code itself as the name.
    if (list[i].code == "fr") {
      EXPECT_EQ(list[i].name, "fr");
    }
  }
  set_language("x.y");
  EXPECT_EQ(tr("menu.file"), "xy");
}

// When both roots are the same folder, its files are found twice but the language must appear
// once.
TEST_F(Folders, SameFolderTwice) {
  set_resource_roots({data(), data()});
  write(data() / "lang" / "eo.json", R"({"_name": "Esperanto", "menu.file": "Dosiero"})");
  set_language("eo");
  EXPECT_EQ(tr("menu.file"), "Dosiero");
  auto list = available_languages();
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const Language& l) { return l.code == "eo"; }), 1);
}

TEST(Translations, ResourceDirsInOrder) {
  // Without fixed roots: beside this test program, then the data folder of the environment.
  ::setenv("KVD_DATA_DIR", "/tmp/kvd-lang-data", 1);
  // No roots are set yet in this process, so the default search applies. The later change of
  // KVD_DATA_DIR shows that the variable is read again on each call.
  auto dirs = resource_dirs("lang");
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], fs::read_symlink("/proc/self/exe").parent_path() / "lang");
  EXPECT_EQ(dirs[1], fs::path("/tmp/kvd-lang-data/lang"));
  ::setenv("KVD_DATA_DIR", "/tmp/kvd-lang-other", 1);
  EXPECT_EQ(resource_dirs("themes")[1], fs::path("/tmp/kvd-lang-other/themes"));
  ::unsetenv("KVD_DATA_DIR");

  set_resource_roots({fs::path("/p"), fs::path("/d")});
  EXPECT_EQ(resource_dirs("lang"), (std::vector<fs::path>{"/p/lang", "/d/lang"}));
  // A root without a value adds no entry, not an empty path.
  set_resource_roots({std::nullopt, fs::path("/d")});
  EXPECT_EQ(resource_dirs("themes"), (std::vector<fs::path>{"/d/themes"}));
}

TEST(Translations, Placeholders) {
  // With no folders to search, only built-in texts are compared, whatever files the machine has.
  set_resource_roots({});
  set_language("en");
  EXPECT_EQ(tr_with("queue.default_name", "2"), "Queue 2");
  // Only {0} is filled; the higher placeholders stay for a later step.
  EXPECT_EQ(tr_with("zip.count", "5"), "5 files, {1} selected ({2})");
  EXPECT_EQ(tr_with_u64("bulk.count", 0), "0 files selected");
  EXPECT_EQ(tr_with_u64("bulk.count", 1234567), "1234567 files selected");
  EXPECT_EQ(tr_with_u32("bulk.pages", 4294967295u), "4294967295 pages scanned");
  EXPECT_EQ(tr_with_display("status.today", "3 MB"), "Today: 3 MB");
  EXPECT_EQ(fill_placeholder("{0} and {0}", "a"), "a and a");
  EXPECT_EQ(fill_placeholder("{0}", "{0}"), "{0}");  // inserted text is not scanned again
  // Braces have no escape form: the inner {0} is replaced and the outer pair stays.
  EXPECT_EQ(fill_placeholder("{{0}}", "x"), "{x}");
  EXPECT_EQ(tr_with("no.key", "x"), "no.key");
}

TEST(Translations, EngineErrorsFollowTheLanguage) {
  set_resource_roots({});
  set_language("en");
  ASSERT_TRUE(install_error_translator());
  // The first translator stays, and a second install reports false.
  EXPECT_FALSE(install_error_translator());
  EXPECT_EQ(Error::keyed("err.http", {"404"}).fmt(), "The server returned HTTP error 404");
  // Arguments go by number, not by position: this text names {1} before {0}, so 20 comes ahead of
  // 10.
  EXPECT_EQ(Error::keyed("err.changed", {"10", "20"}).fmt(), "The file has changed on the server: size 20 instead of 10");
  // No new install is needed after a switch, because the text is looked up when the error is
  // formatted.
  set_language("tr");
  EXPECT_EQ(Error::keyed("err.http", {"404"}).fmt(), "Sunucu HTTP 404 hatası verdi");
  EXPECT_EQ(Error::cancelled().fmt(), "İptal edildi");
  // A key no table holds: the engine's own rendering, the key itself.
  EXPECT_EQ(Error::keyed("err.unknown_thing").fmt(), "err.unknown_thing");
}

// Readers may see the old or the new text during a switch, but never the bare key or an empty
// text, which a half-replaced table could give.
TEST(Translations, SwitchWhileOtherThreadsRead) {
  set_resource_roots({});
  set_language("en");
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto t = tr("menu.file");
        // A failed ASSERT here leaves only this reader's function; the other threads and the test
        // body go on.
        ASSERT_TRUE(t == "File" || t == "Dosya") << t;
        (void)current_language();
      }
    });
  }
  for (int i = 0; i < 40; ++i) set_language(i % 2 ? "en" : "tr");
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
}

}  // namespace
}  // namespace kvd
