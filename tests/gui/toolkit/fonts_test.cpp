#include <gtest/gtest.h>

#include <algorithm>

#include <imgui_internal.h>

#include "gui/i18n/i18n.h"
#include "gui/toolkit/fonts.h"

namespace kvd {
namespace {

std::vector<std::string> families(const std::vector<FontFace>& faces) {
  std::vector<std::string> out;
  for (const auto& f : faces) out.push_back(f.family);
  return out;
}

TEST(FontSets, BaseSetReadsNoCjkOrThaiFace) {
  auto base = plan_font_set(FontSetKind::base, false);
  EXPECT_EQ(families(base.regular), (std::vector<std::string>{"Noto Sans", "DejaVu Sans", "Noto Sans Symbols2"}));
}

TEST(FontSets, ChineseOrderPutsTheChineseFaceFirst) {
  auto other = families(plan_font_set(FontSetKind::full, false).regular);
  auto zh = families(plan_font_set(FontSetKind::full, true).regular);
  EXPECT_EQ(other, (std::vector<std::string>{"Noto Sans", "DejaVu Sans", "Noto Sans CJK KR", "Noto Sans CJK SC",
                                             "Noto Sans Thai", "Noto Sans Symbols2"}));
  EXPECT_EQ(zh, (std::vector<std::string>{"Noto Sans", "DejaVu Sans", "Noto Sans CJK SC", "Noto Sans CJK KR",
                                          "Noto Sans Thai", "Noto Sans Symbols2"}));
  // Bold faces exist for every family that has one; none is a look-alike of another family.
  auto bold = plan_font_set(FontSetKind::full, false).bold;
  ASSERT_EQ(bold.size(), 6u);
  EXPECT_NE(bold[0].path, plan_font_set(FontSetKind::full, false).regular[0].path);
}

TEST(FontSets, MissingFamilyIsNotSubstituted) {
  EXPECT_FALSE(find_font_face("No Such Family Anywhere").has_value());
}

TEST(FontRequests, OnlyAChangeOfTheChineseStateRebuilds) {
  // The first call always asks; de -> fr does not; de -> zh -> de do.
  take_font_request();
  apply_fonts("de");
  auto first = take_font_request();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->chinese);
  apply_fonts("fr");
  EXPECT_FALSE(take_font_request().has_value());
  apply_fonts("zh");
  auto zh = take_font_request();
  ASSERT_TRUE(zh.has_value());
  EXPECT_TRUE(zh->chinese);
  apply_fonts("zh");
  EXPECT_FALSE(take_font_request().has_value());
  apply_fonts("de");
  EXPECT_TRUE(take_font_request().has_value());
}

// Every character of every table, at every size the widgets use, comes from a real face.
TEST(FontAtlas, HoldsEveryGlyphOfEachTableForItsLanguage) {
  ImGuiContext* ctx = ImGui::CreateContext();
  for (const auto& locale : builtin_locales()) {
    SCOPED_TRACE(std::string(locale.code));
    ImFontAtlas atlas;
    const bool full = locale.code == "ko" || locale.code == "zh" || locale.code == "th";
    build_font_atlas(atlas, full ? FontSetKind::full : FontSetKind::base, locale.code == "zh");
    ASSERT_TRUE(atlas.IsBuilt());
    auto table = parse_locale_file(locale.json);
    ASSERT_TRUE(table.has_value());
    std::vector<ImWchar> chars;
    for (const auto& [key, text] : *table) {
      const char* s = text.c_str();
      while (*s) {
        unsigned int c = 0;
        s += ImTextCharFromUtf8(&c, s, nullptr);
        if (c >= 0x20) chars.push_back(static_cast<ImWchar>(c));
      }
    }
    std::ranges::sort(chars);
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    ASSERT_EQ(atlas.Fonts.Size, static_cast<int>(std::size(kUiFontSizes) + std::size(kUiBoldFontSizes)));
    int missing = 0;
    for (ImFont* font : atlas.Fonts) {
      for (ImWchar c : chars) {
        if (!font->FindGlyphNoFallback(c)) {
          if (++missing < 10) ADD_FAILURE() << "U+" << std::hex << c << " missing at " << font->FontSize;
        }
      }
    }
    EXPECT_EQ(missing, 0);
  }
  ImGui::DestroyContext(ctx);
}

// The marks the code draws beside translated texts (done, failed, waiting, pause, play).
TEST(FontAtlas, TheUiSymbolsHaveGlyphsInTheBaseSet) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImFontAtlas atlas;
  build_font_atlas(atlas, FontSetKind::base, false);
  for (ImWchar c : {0x2714, 0x2716, 0x23F1, 0x23F8, 0x25B6})
    for (ImFont* font : atlas.Fonts) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  ImGui::DestroyContext(ctx);
}

// A built atlas holds glyphs only: no copy of a font file (a CJK collection is
// 19 MB, and every size of every face used to keep one).
TEST(FontAtlas, KeepsNoFontFileOnceBuilt) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImFontAtlas atlas;
  build_font_atlas(atlas, FontSetKind::full, false);
  ASSERT_TRUE(atlas.IsBuilt());
  ASSERT_FALSE(atlas.ConfigData.empty());
  for (const ImFontConfig& cfg : atlas.ConfigData) {
    EXPECT_EQ(cfg.FontData, nullptr) << cfg.Name;
    EXPECT_FALSE(cfg.FontDataOwnedByAtlas) << cfg.Name;
  }
  EXPECT_NE(atlas.Fonts[0]->FindGlyphNoFallback(0x4E2D), nullptr);
  ImGui::DestroyContext(ctx);
}

TEST(FontAtlas, LanguageNamesDrawInTheFullSet) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImFontAtlas atlas;
  build_font_atlas(atlas, FontSetKind::full, false);
  for (const auto& lang : available_languages()) {
    const char* s = lang.name.c_str();
    while (*s) {
      unsigned int c = 0;
      s += ImTextCharFromUtf8(&c, s, nullptr);
      EXPECT_NE(atlas.Fonts[0]->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << lang.code;
    }
  }
  ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace kvd
