#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "gui/i18n/i18n.h"
#include "gui/i18n/keys.h"
#include "lib/error.h"

namespace kvd {
namespace {

// The set of numbered placeholders; a translation may use one twice or once.
std::set<std::string> placeholders(const std::string& text) {
  static const std::regex re(R"(\{[0-9]\})");
  std::set<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.insert(it->str());
  return out;
}

LocaleTable table_of(std::string_view code) {
  for (const auto& row : builtin_locales()) {
    if (row.code == code) {
      auto t = parse_locale_file(row.json);
      EXPECT_TRUE(t) << code;
      return t ? *t : LocaleTable{};
    }
  }
  ADD_FAILURE() << "no table " << code;
  return {};
}

// Every language that is compiled in, with the name it must show.
const std::vector<std::pair<std::string, std::string>> ALL_LANGUAGES = {
    {"tr", "Türkçe"}, {"en", "English"}, {"az", "Azərbaycanca"}, {"bg", "Български"},
    {"bs", "Bosanski"}, {"da", "Dansk"}, {"de", "Deutsch"}, {"el", "Ελληνικά"},
    {"es", "Español"}, {"fr", "Français"}, {"it", "Italiano"}, {"ko", "한국어"},
    {"nb", "Norsk (bokmål)"}, {"nl", "Nederlands"}, {"pl", "Polski"}, {"pt", "Português (Brasil)"},
    {"ru", "Русский"}, {"sq", "Shqip"}, {"th", "ไทย"}, {"uk", "Українська"}, {"zh", "简体中文"}};

TEST(KeyCatalogue, UniqueAndComplete) {
  std::set<std::string_view> unique(TRANSLATION_KEYS.begin(), TRANSLATION_KEYS.end());
  EXPECT_EQ(unique.size(), TRANSLATION_KEYS.size());
  for (int day = 0; day <= 6; ++day) EXPECT_TRUE(unique.contains("day." + std::to_string(day)));
  for (const char* v : {"theme.v_light", "theme.v_dark", "theme.v_navy", "_name", "_code"}) {
    EXPECT_TRUE(unique.contains(v)) << v;
  }
  for (const auto& e : ERROR_TEXTS) EXPECT_TRUE(unique.contains(e.key)) << e.key;
}

TEST(BuiltinTables, OrderNamesAndCodes) {
  auto rows = builtin_locales();
  ASSERT_EQ(rows.size(), ALL_LANGUAGES.size());
  std::size_t at = 0;
  for (const auto& row : rows) {
    while (at < ALL_LANGUAGES.size() && ALL_LANGUAGES[at].first != row.code) ++at;
    ASSERT_LT(at, ALL_LANGUAGES.size()) << "out of order or unknown: " << row.code;
    auto t = table_of(row.code);
    EXPECT_EQ(t["_name"], ALL_LANGUAGES[at].second);
    EXPECT_EQ(t["_code"], row.code);
  }
  EXPECT_EQ(rows[0].code, "tr");
  EXPECT_EQ(rows[1].code, "en");
}

TEST(BuiltinTables, SameKeysAndPlaceholdersAsEnglish) {
  auto en = table_of("en");
  for (const auto& row : builtin_locales()) {
    SCOPED_TRACE(row.code);
    auto t = table_of(row.code);
    EXPECT_EQ(t.size(), TRANSLATION_KEYS.size());
    for (auto key : TRANSLATION_KEYS) {
      auto it = t.find(key);
      if (it == t.end()) {
        ADD_FAILURE() << "missing " << key;
        continue;
      }
      EXPECT_EQ(placeholders(it->second), placeholders(en.at(std::string(key)))) << key;
      if (key != "_code" && key != "hook.cmd.hint") {
        EXPECT_FALSE(it->second.empty()) << key;
      }
    }
    // The completion command's own names stay as they are in every language.
    EXPECT_NE(t["hook.cmd.hint"].find("{dosya} {klasor} {ad} {adres} {boyut}"), std::string::npos);
  }
}

TEST(BuiltinTables, ProductNamesKept) {
  const std::vector<std::string_view> names = {"Marlune Download Manager", "Marlune", "KVD", "kvd mcp",
                                               "kvd-firefox.xpi"};
  const std::vector<std::string_view> keys = {"api.on.hint", "br.ff_nofx", "crash.body", "fb.q_recommend",
                                              "ft.exts.hint", "kabuk.list", "kabuk.url",
                                              "opt.follow_system.hint", "opt.shell.hint", "tray.show"};
  auto en = table_of("en");
  for (const auto& row : builtin_locales()) {
    auto t = table_of(row.code);
    for (auto key : keys) {
      const auto& want = en.at(std::string(key));
      bool any = false;
      for (auto name : names) {
        if (want.find(name) == std::string::npos) continue;
        any = true;
        EXPECT_NE(t[std::string(key)].find(name), std::string::npos) << row.code << " " << key << " " << name;
      }
      EXPECT_TRUE(any) << key;
    }
  }
}

TEST(BuiltinTables, QuotedTexts) {
  auto en = table_of("en");
  std::map<std::string, std::string> quoted = {
      {"queue.default_name", "Queue {0}"},
      {"zip.count", "{0} files, {1} selected ({2})"},
      {"day.0", "Sun"},
      {"day.1", "Mon"},
      {"theme.v_navy", "Navy"},
      {"err.save", "Could not save the list or settings"},
      {"status.active", "{0} active download(s)"},
      {"err.sha", "SHA-256 hash does not match (expected {0}, got {1}); the file was left as {2}"}};
  for (const auto& [k, v] : quoted) EXPECT_EQ(en[k], v) << k;
  // The Turkish error texts are the engine's own.
  auto tr = table_of("tr");
  for (const auto& e : ERROR_TEXTS) EXPECT_EQ(tr[std::string(e.key)], e.text) << e.key;
  EXPECT_EQ(tr["theme.v_light"], "Açık");
  EXPECT_EQ(tr["theme.v_dark"], "Koyu");
  EXPECT_EQ(tr["theme.v_navy"], "Lacivert");
}

TEST(BuiltinTables, PasswordHintDescribesThisBuild) {
  for (const auto& row : builtin_locales()) {
    auto t = table_of(row.code);
    const auto& hint = t["opt.pass.hint"];
    EXPECT_NE(hint.find("AES-256-GCM"), std::string::npos) << row.code;
    EXPECT_NE(hint.find("Secret Service"), std::string::npos) << row.code;
    EXPECT_EQ(hint.find("DPAPI"), std::string::npos) << row.code;
  }
}

}  // namespace
}  // namespace kvd
