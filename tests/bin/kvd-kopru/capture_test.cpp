// The capture rules the extension asks for with "ping", from settings.json.
#include <gtest/gtest.h>

#include "bin/kvd-kopru/capture_rules.h"
#include "gui/store/settings.h"
#include "support/files.h"

namespace kvd {
namespace {

// Replaces settings.json and returns the rules as JSON text. Because texts are compared, the order
// of members and the difference between null and an empty list both count.
std::string rules_for(const test::TempDir& dir, const std::string& settings) {
  test::write_file(dir / "settings.json", settings);
  return json::write(capture_rules(dir / "settings.json"));
}

TEST(CaptureRules, FromWhateverSettingsJsonHolds) {
  test::TempDir dir;
  struct Case {
    std::string settings;
    std::string rules;
  };
  const std::string none = R"({"exts":null,"minMb":null,"skip":null})";
  // A list setting must be a string: a missing one, null or an array gives null, while an empty
  // string gives an empty list. Names are matched by exact case and only at the top level. One
  // error anywhere in the file loses all three rules. For nesting, the outer object counts as
  // well: 1 + 126 levels are read, 1 + 127 are refused.
  const Case cases[] = {
      {R"({"capture_exts":"zip ISO","capture_min_mb":5,"skip_sites":"a.org"})",
       R"({"exts":["zip","iso"],"minMb":5,"skip":["a.org"]})"},
      {R"({"capture_exts":["zip"],"capture_min_mb":2,"skip_sites":""})", R"({"exts":null,"minMb":2,"skip":[]})"},
      // minMb passes on whatever is stored
      {R"({"capture_min_mb":"7"})", R"({"exts":null,"minMb":"7","skip":null})"},
      {R"({"capture_min_mb":1.5,"skip_sites":null})", R"({"exts":null,"minMb":1.5,"skip":null})"},
      {R"({"capture_min_mb":{"b":1,"a":[2]}})", R"({"exts":null,"minMb":{"a":[2],"b":1},"skip":null})"},
      {R"({"Capture_Exts":"zip","other":{"capture_exts":"x"}})", none},
      {R"({"capture_exts":"zip"} x)", none},
      {R"([{"capture_exts":"zip"}])", none},
      {"\xEF\xBB\xBF{\"capture_exts\":\"zip\"}", none},
      {"{\"capture_exts\":\"\xFF\"}", none},
      {"", none},
      {"{" + std::string(126, '[') + std::string(126, ']') + ",\"capture_min_mb\":3}", none},  // not an object member: bad JSON
      {R"({"a":)" + std::string(126, '[') + std::string(126, ']') + R"(,"capture_min_mb":3})",
       R"({"exts":null,"minMb":3,"skip":null})"},
      {R"({"a":)" + std::string(127, '[') + std::string(127, ']') + R"(,"capture_min_mb":3})", none},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_for(dir, c.settings), c.rules) << c.settings;
  // A missing file gives the same rules as an unreadable one, not an error.
  std::filesystem::remove(dir / "settings.json");
  EXPECT_EQ(json::write(capture_rules(dir / "settings.json")), none);
}

TEST(CaptureRules, TheWindowedProgramsDefaults) {
  test::TempDir dir;
  // Saving through the real settings code ties both sides together: a renamed or retyped setting
  // would show up here as null.
  store::save_settings(dir.path(), store::Settings::make_default());
  const json::Value rules = capture_rules(dir / "settings.json");
  const auto* exts = rules.find("exts")->if_array();
  // exts points into rules and is null if the value is not a list, so the test must stop here
  // before it is used.
  ASSERT_NE(exts, nullptr);
  ASSERT_EQ(exts->size(), 47u);
  EXPECT_EQ((*exts)[0], json::Value("zip"));
  EXPECT_EQ((*exts)[46], json::Value("ckpt"));
  EXPECT_EQ(*rules.find("minMb"), json::Value(1));
  EXPECT_EQ(*rules.find("skip"), json::Value(json::Value::Array{}));
}

// Commas, semicolons and ASCII white space separate entries. Each entry is then trimmed, loses its
// leading dots and is lower-cased; dots inside stay, as in "sub.example.com". Entries left empty
// are dropped, but repeated ones are kept in order.
TEST(CaptureRules, SplittingAListSetting) {
  struct Case {
    std::string_view list;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"", {}},
      {" ,;\t\r\n", {}},
      {".ZIP, ..Rar;;7Z", {"zip", "rar", "7z"}},
      {"Sub.Example.COM;x.org", {"sub.example.com", "x.org"}},
      {"zip zip", {"zip", "zip"}},
      {"\xC2\xA0.Iso\xE3\x80\x80", {"iso"}},  // non-breaking and ideographic space trimmed, not split
      {"ΣΟΦΟΣ İ", {"σοφος", "i\xCC\x87"}},    // final sigma; dotted capital I in full
      {".", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_setting_list(c.list), c.entries) << c.list;
}

}  // namespace
}  // namespace kvd
