/*
 * Checks how themes are read and combined: the built-in list, the reader for one theme text, and
 * the merging of theme files from resource folders into that list. Reader cases mostly vary one
 * minimal object in a single place, so a rejection points at that place. The folder tests write
 * real files, register their folders with set_resource_roots and then call load_theme_list, which
 * must come last because it reads what the folders hold at that moment.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "gui/i18n/i18n.h"
#include "gui/theme/color.h"
#include "gui/theme/theme_file.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

// Fifteen fields with fifteen different values, so a colour read into the wrong field shows. err
// is a plain word instead of a hex code; the "colour as number" case finds it by its quoted text
// and puts 1 in place of those 5 characters.
const char* const COLORS_OBJECT = R"({"bg":"#000000","panel":"#111111","toolbar":"#222222","line":"#333333",
  "text":"#444444","sub":"#555555","widget":"#666666","hover":"#777777","active":"#888888",
  "selection":"#999999","accent":"#aaaaaa","accent2":"#bbbbbb","ok":"#cccccc","warn":"#dddddd","err":"red"})";

// extra_fields is pasted in unchanged before "colors", so it must be empty or end with its own
// comma: "rounding":6, gives ..."dark":true,"rounding":6,"colors":{...}.
std::string theme_text(std::string_view extra_fields, std::string_view colors = COLORS_OBJECT) {
  return std::string(R"({"id":"t","name":"T","dark":true,)") + std::string(extra_fields) + "\"colors\":" +
         std::string(colors) + "}";
}

TEST(ThemeList, BuiltinsInOrder) {
  // With no roots, no folder can add or replace an entry, which leaves the built-in themes alone.
  set_resource_roots({});
  auto list = load_theme_list();
  const std::vector<std::string> ids = {
      "marlune-lacivert", "marlune-acik", "catppuccin-latte", "catppuccin-frappe", "catppuccin-macchiato",
      "catppuccin-mocha", "nord", "dracula", "gruvbox-dark", "gruvbox-light", "solarized-dark",
      "solarized-light", "tokyo-night", "one-dark", "bootswatch-flatly", "bootswatch-darkly",
      "bootswatch-cyborg"};
  // Must stop the test on a mismatch, since the loop and the fixed indexes below would read past a
  // shorter list.
  ASSERT_EQ(list.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(list[i].id, ids[i]);
    EXPECT_EQ(list[i].rounding, 6.0f);
    EXPECT_FALSE(list[i].source.empty());
  }
  EXPECT_EQ(list[0].name, "Marlune Lacivert");
  EXPECT_EQ(list[0].variant, "navy");
  EXPECT_TRUE(list[0].dark);
  EXPECT_EQ(list[0].colors.err, "#ef4444");
  // Entry 6 is nord, which has no variant: that reads as an empty string.
  EXPECT_EQ(list[6].variant, "");
  EXPECT_EQ(list[8].name, "Gruvbox Koyu");
  EXPECT_EQ(list[12].license, "Apache-2.0");
  EXPECT_EQ(list[16].colors.selection, "#2a9fd6");
  EXPECT_EQ(clone_theme_list(list), list);
}

TEST(ThemeReader, AcceptsAndRejects) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // The order matters: cases[14] is used again below as the array form, so new cases belong at the
  // end. The array form has no keys and goes by position, with rounding sixth, variant seventh and
  // the 15 colours eighth; one entry too few in either array is rejected.
  const std::vector<Case> cases = {
      {"minimal object", theme_text(""), true},
      {"integer rounding", theme_text(R"("rounding":6,)"), true},
      {"unknown key skipped", theme_text(R"("author":{"x":[1,2]},)"), true},
      {"surrounding space", " \r\n\t" + theme_text("") + "\n ", true},
      {"string rounding", theme_text(R"("rounding":"6",)"), false},
      {"null variant", theme_text(R"("variant":null,)"), false},
      {"second name", theme_text(R"("name":"again",)"), false},
      {"missing err", theme_text("", R"({"bg":"#000000"})"), false},
      {"colour as number", theme_text("", std::string(COLORS_OBJECT).replace(std::string(COLORS_OBJECT).find("\"red\""), 5, "1")), false},
      {"bom", "\xEF\xBB\xBF" + theme_text(""), false},
      {"trailing text", theme_text("") + "x", false},
      {"no id", R"({"name":"T","dark":true,"colors":)" + std::string(COLORS_OBJECT) + "}", false},
      {"dark as string", R"({"id":"t","name":"T","dark":"yes","colors":)" + std::string(COLORS_OBJECT) + "}", false},
      {"string value", R"("theme")", false},
      {"array form", R"(["a","A",false,"s","l",2.5,"light",["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15"]])", true},
      {"array of seven", R"(["a","A",false,"s","l",2.5,"light"])", false},
      {"colours array of 14", R"(["a","A",false,"s","l",2.5,"light",["1","2","3","4","5","6","7","8","9","10","11","12","13","14"]])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_theme_file(c.text).has_value(), c.ok);
  }
  auto six = read_theme_file(theme_text(R"("rounding":6,)"));
  auto six_f = read_theme_file(theme_text(R"("rounding":6.0,)"));
  auto absent = read_theme_file(theme_text(""));
  // The optionals are dereferenced next, so a failed read has to end the test here.
  ASSERT_TRUE(six && six_f && absent);
  EXPECT_EQ(*six, *six_f);
  // Equal to a theme that spells out 6, so 6 is the rounding used when the field is left out.
  EXPECT_EQ(*six, *absent);
  EXPECT_EQ(absent->variant, "");
  EXPECT_EQ(absent->colors.err, "red");
  auto arr = read_theme_file(cases[14].text);
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->rounding, 2.5f);
  EXPECT_EQ(arr->variant, "light");
  EXPECT_EQ(arr->colors.err, "15");
  // Beyond the float's range: a finite rounding that the palette clamps as usual.
  for (auto [text, palette] : {std::pair{"1e39", 14.0f}, {"-1e39", 0.0f}}) {
    auto huge = read_theme_file(theme_text(std::string(R"("rounding":)") + text + ","));
    ASSERT_TRUE(huge) << text;
    EXPECT_TRUE(std::isfinite(huge->rounding)) << text;
    // The palette keeps rounding within 0 to 14, so the huge positive value ends at 14 and the
    // negative one at 0.
    EXPECT_EQ(palette_from_theme(*huge).rounding, palette) << text;
  }
}

// Gives each test two empty roots, "prog" and then "data", each with a themes folder. The order of
// registration decides which one wins when both define the same id.
class UserThemes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder;
    // what an earlier process with the same id left behind is removed first.
    root_ = fs::temp_directory_path() / ("kvd-theme-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "prog" / "themes");
    fs::create_directories(root_ / "data" / "themes");
    set_resource_roots({root_ / "prog", root_ / "data"});
  }
  void TearDown() override { fs::remove_all(root_); }
  // Writes a complete theme file. id and name go into the JSON without escaping, so they must not
  // hold quotes or backslashes. The stream is a temporary, so the file is closed and complete when
  // the statement ends.
  void put(std::string_view where, std::string_view file, std::string_view id, std::string_view name) {
    std::ofstream(root_ / where / "themes" / file, std::ios::binary)
        << R"({"id":")" << id << R"(","name":")" << name << R"(","dark":false,"colors":)" << COLORS_OBJECT << "}";
  }
  fs::path root_;
};

TEST_F(UserThemes, ReplaceByIdAndAppend) {
  put("prog", "nord.json", "nord", "Nord, program");
  put("data", "a.json", "mine", "Mine A");
  put("data", "b.json", "mine", "Mine B");
  put("prog", "p.json", "both", "From program");
  put("data", "z.json", "both", "From data");
  put("data", "Theme.JSON", "upper", "x");
  put("data", ".json", "dot", "x");
  put("data", "notes.json.bak", "bak", "x");
  std::ofstream(root_ / "data" / "themes" / "broken.json") << "{";
  std::ofstream(root_ / "data" / "themes" / "bom.json") << "\xEF\xBB\xBF{}";
  auto list = load_theme_list();
  // 17 built-ins plus "both" and "mine" make 19. nord replaces a built-in and adds nothing, the
  // two "mine" files share one entry, and the files with other endings, no stem or unreadable
  // content add none.
  ASSERT_EQ(list.size(), 19u);
  EXPECT_EQ(list[6].id, "nord");
  EXPECT_EQ(list[6].name, "Nord, program");
  // Program folder first (its "both" appended), then the data folder in sorted order.
  EXPECT_EQ(list[17].id, "both");
  // A later file with a known id replaces the entry where it stands: "both" keeps the place the
  // program folder gave it but carries the name from the data folder.
  EXPECT_EQ(list[17].name, "From data");
  EXPECT_EQ(list[18].id, "mine");
  EXPECT_EQ(list[18].name, "Mine B");
}

}  // namespace
}  // namespace kvd
