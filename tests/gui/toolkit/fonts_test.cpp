#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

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

TEST(FontRequests, OnlyALanguageWithOtherFacesOrCharactersRebuilds) {
  // The first call always asks; de -> fr does not; fr -> zh -> ko -> de do.
  take_font_request();
  apply_fonts("de");
  auto first = take_font_request();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->lang, "de");
  EXPECT_EQ(first->kind, FontSetKind::full);
  apply_fonts("fr");
  EXPECT_FALSE(take_font_request().has_value());
  for (std::string lang : {"zh", "ko", "de"}) {
    apply_fonts(lang);
    auto request = take_font_request();
    ASSERT_TRUE(request.has_value()) << lang;
    EXPECT_EQ(request->lang, lang);
    apply_fonts(lang);
    EXPECT_FALSE(take_font_request().has_value()) << lang;
  }
}

// Every character of every table, at every size the widgets use, comes from a real face.
TEST(FontAtlas, HoldsEveryGlyphOfEachTableForItsLanguage) {
  ImGuiContext* ctx = ImGui::CreateContext();
  for (const auto& locale : builtin_locales()) {
    SCOPED_TRACE(std::string(locale.code));
    ImFontAtlas atlas;
    const bool full = locale.code == "ko" || locale.code == "zh" || locale.code == "th";
    build_font_atlas(atlas, {full ? FontSetKind::full : FontSetKind::base, std::string(locale.code)});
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
    ASSERT_GE(atlas.Fonts.Size, static_cast<int>(std::size(kUiFontSizes) + std::size(kUiBoldFontSizes)));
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
  build_font_atlas(atlas, {FontSetKind::base, "en"});
  for (ImWchar c : {0x2714, 0x2716, 0x23F1, 0x23F8, 0x25B6})
    for (ImFont* font : atlas.Fonts) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  ImGui::DestroyContext(ctx);
}

// A built atlas holds glyphs only: no copy of a font file (a CJK collection is
// 19 MB, and every size of every face used to keep one).
TEST(FontAtlas, KeepsNoFontFileOnceBuilt) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImFontAtlas atlas;
  build_font_atlas(atlas, {FontSetKind::full, "en"});
  ASSERT_TRUE(atlas.IsBuilt());
  ASSERT_FALSE(atlas.ConfigData.empty());
  for (const ImFontConfig& cfg : atlas.ConfigData) {
    EXPECT_EQ(cfg.FontData, nullptr) << cfg.Name;
    EXPECT_FALSE(cfg.FontDataOwnedByAtlas) << cfg.Name;
  }
  EXPECT_NE(atlas.Fonts[0]->FindGlyphNoFallback(0x4E2D), nullptr);
  ImGui::DestroyContext(ctx);
}

// The language lists draw every name in its own script; only their fonts hold the
// names' CJK and Hangul letters: in every font those would stretch the lookup
// tables (6 bytes a character) to U+D55C. A name drawn in another font joins them all.
TEST(FontAtlas, LanguageNamesDrawInTheFontsOfTheLanguageLists) {
  ImFontAtlas atlas;
  build_font_atlas(atlas, {FontSetKind::full, "en"});
  ImGuiContext* ctx = ImGui::CreateContext(&atlas);
  for (float size : {13.5f, 14.0f}) {
    const ImFont* list_font = ui_font(size);
    ASSERT_NE(list_font, nullptr);
    EXPECT_EQ(list_font->FontSize, size);
    for (const auto& lang : available_languages()) {
      const char* s = lang.name.c_str();
      while (*s) {
        unsigned int c = 0;
        s += ImTextCharFromUtf8(&c, s, nullptr);
        EXPECT_NE(list_font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << lang.code << " " << size;
      }
    }
  }
  for (const ImFont* font : atlas.Fonts) {
    if (font == ui_font(13.5f) || font == ui_font(14.0f)) continue;
    EXPECT_LT(font->IndexLookup.Size, 0x2E80) << font->FontSize;
    EXPECT_LT(font->IndexAdvanceX.Size, 0x2E80) << font->FontSize;
  }

  ImGui::GetIO().DisplaySize = ImVec2(100, 100);
  ImGui::GetIO().IniFilename = nullptr;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
  ImGui::NewFrame();
  take_font_request();
  note_text("\ud55c\uad6d\uc5b4");  // drawn in the body font, which has it
  EXPECT_FALSE(take_font_request().has_value());
  ImGui::PushFont(ui_font(12.0f));
  note_text("\ud55c\uad6d\uc5b4");
  ImGui::PopFont();
  EXPECT_TRUE(take_font_request().has_value()) << "a name drawn at 12 points is baked at every size";
  ImGui::EndFrame();
  ImGui::DestroyContext(ctx);
}

// A context drawing with an atlas built for a request, and rebuilt as the window does.
struct AtlasContext {
  std::unique_ptr<ImFontAtlas> atlas = std::make_unique<ImFontAtlas>();
  ImGuiContext* ctx = nullptr;
  explicit AtlasContext(const FontRequest& request) {
    build_font_atlas(*atlas, request);
    ctx = ImGui::CreateContext(atlas.get());
    take_font_request();
  }
  ~AtlasContext() { ImGui::DestroyContext(ctx); }
  // Builds what was asked for since; false when nothing was.
  bool rebuild() {
    auto request = take_font_request();
    if (!request) return false;
    auto next = std::make_unique<ImFontAtlas>();
    build_font_atlas(*next, *request);
    ImGui::GetIO().Fonts = next.get();
    atlas = std::move(next);
    return true;
  }
  // Drawn with a glyph of its own in every font (the replacement character is the
  // fonts' fallback, which the lookup tables need not reach).
  bool every_font_has(unsigned int c) const {
    return std::ranges::all_of(atlas->Fonts, [c](ImFont* f) {
      const ImFontGlyph* glyph = f->FindGlyph(static_cast<ImWchar>(c));
      return glyph && glyph->Codepoint == c;
    });
  }
};

std::vector<unsigned int> code_points(std::string_view text) {
  std::vector<unsigned int> out;
  const char* s = text.data();
  while (s < text.data() + text.size()) {
    unsigned int c = 0;
    s += ImTextCharFromUtf8(&c, s, text.data() + text.size());
    out.push_back(c);
  }
  return out;
}

// Names in Czech, Romanian, Vietnamese, Japanese, Chinese and Thai in an
// English window: their characters join the next atlas, each asked for once.
TEST(ShownData, CharactersOfShownTextsJoinTheNextAtlas) {
  AtlasContext c({FontSetKind::base, "en"});
  const std::string names = "\u0159 \u0219 \u1ebf \u304b\u306a \u8cc7\u6599 \u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22";
  for (unsigned int ch : code_points(names)) {
    if (ch == ' ') continue;
    EXPECT_FALSE(c.every_font_has(ch)) << "U+" << std::hex << ch << " is in the first atlas already";
  }
  note_text(names);
  ASSERT_TRUE(c.rebuild()) << "no rebuild asked for";
  for (unsigned int ch : code_points(names)) EXPECT_TRUE(c.every_font_has(ch)) << "U+" << std::hex << ch;
  note_text(names);
  EXPECT_FALSE(take_font_request().has_value()) << "characters already baked ask again";
  // No installed face has an unassigned code point: it is asked for once, not every frame.
  note_text("\u2fe0");
  EXPECT_TRUE(c.rebuild());
  note_text("\u2fe0");
  EXPECT_FALSE(take_font_request().has_value());
  // Beyond 16 bits ImGui reads U+FFFD, which the first atlas has.
  EXPECT_EQ(code_points("\U0001F50D"), (std::vector<unsigned int>{0xFFFD}));
  EXPECT_TRUE(AtlasContext({FontSetKind::base, "en"}).every_font_has(0xFFFD));
}

// ImGui sizes a font's lookup tables by its highest character: with the
// replacement character in them, every font of the base set would hold tables
// for 64 K characters. It is drawn for every character past them all the same,
// in the width of its own glyph, and a text holding it asks for no rebuild.
TEST(ShownData, TheReplacementCharacterIsDrawnFromBeyondShortTables) {
  AtlasContext c({FontSetKind::base, "en"});
  ASSERT_TRUE(c.every_font_has(0xFFFD));
  for (ImFont* font : c.atlas->Fonts) {
    EXPECT_LT(font->IndexLookup.Size, 0x3000) << font->FontSize;
    EXPECT_LT(font->IndexAdvanceX.Size, 0x3000) << font->FontSize;
    const ImFontGlyph* replacement = font->FindGlyph(0xFFFD);
    for (ImWchar past : {ImWchar{0xFFFD}, ImWchar{0xF8FF}, ImWchar{0xFFFF}}) {
      EXPECT_EQ(font->FindGlyph(past), replacement) << std::hex << past;
      EXPECT_EQ(font->GetCharAdvance(past), replacement->AdvanceX) << std::hex << past;
    }
    EXPECT_NE(font->FindGlyph('?'), replacement);
  }
  note_text("bad \ufffd bytes");
  EXPECT_FALSE(take_font_request().has_value());
}

// Text at 15, 16 and 22 points is drawn from its own raster, and a size that no
// list names is baked by the next atlas.
TEST(ShownData, EverySizeDrawnIsBakedAtThatSize) {
  AtlasContext c({FontSetKind::base, "en"});
  for (float size : {15.0f, 16.0f, 22.0f}) EXPECT_EQ(ui_font(size)->FontSize, size);
  EXPECT_EQ(ui_font(22.0f, true)->FontSize, 22.0f);
  EXPECT_FALSE(take_font_request().has_value());
  EXPECT_NE(ui_font(17.5f)->FontSize, 17.5f);
  ASSERT_TRUE(c.rebuild());
  EXPECT_EQ(ui_font(17.5f)->FontSize, 17.5f);
  EXPECT_EQ(ui_font(17.5f, true)->FontSize, 18.0f) << "only the weight drawn is baked";
}

// The non-ASCII characters of the window's own string literals, read from the
// sources: C++ comments, character literals and raw strings are told apart.
std::set<unsigned int> literal_characters(const std::string& code) {
  std::set<unsigned int> out;
  auto add_utf8 = [&](std::string_view text) {
    for (unsigned int c : code_points(text))
      if (c >= 0x80) out.insert(c);
  };
  std::size_t i = 0;
  while (i < code.size()) {
    if (code.compare(i, 2, "//") == 0) {
      i = code.find('\n', i);
    } else if (code.compare(i, 2, "/*") == 0) {
      i = code.find("*/", i + 2);
      if (i != std::string::npos) i += 2;
    } else if (code.compare(i, 2, "R\"") == 0) {
      const std::size_t open = code.find('(', i);
      const std::string close = ")" + code.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = code.find(close, open);
      add_utf8(std::string_view(code).substr(open + 1, end - open - 1));
      i = end + close.size();
    } else if (code[i] == '"' || code[i] == '\'') {
      const char quote = code[i++];
      std::string text;
      while (i < code.size() && code[i] != quote) {
        if (code[i] == '\\' && (code[i + 1] == 'u' || code[i + 1] == 'U')) {
          const int digits = code[i + 1] == 'u' ? 4 : 8;
          out.insert(static_cast<unsigned int>(std::stoul(code.substr(i + 2, digits), nullptr, 16)));
          i += 2 + digits;
        } else {
          if (code[i] == '\\') text += code[i++];
          text += code[i++];
        }
      }
      if (quote == '"') add_utf8(text);
      ++i;
    } else {
      ++i;
    }
  }
  out.erase(out.begin(), out.lower_bound(0x80));
  return out;
}

TEST(ShownData, LiteralScanReadsEscapesAndSkipsComments) {
  const std::string code = "// \u00e9 in a comment: \"\\u2714\"\n"
                           "/* \"\u25cf\" */ f(\"\\u26a0 warn\", '\\'', \"a \\\"\u2192\\\"\", R\"x(\u2026)x\");";
  EXPECT_EQ(literal_characters(code), (std::set<unsigned int>{0x2026, 0x2192, 0x26A0}));
}

// Every character the window's literals hold (in src/gui) is in the first atlas,
// at every size; outside the 16-bit range ImGui cannot draw any (README).
TEST(ShownData, EveryCharacterOfTheWindowsLiteralsIsInTheFirstAtlas) {
  std::set<unsigned int> chars;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(KVD_SOURCE_DIR) / "src/gui")) {
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::stringstream code;
    code << std::ifstream(entry.path()).rdbuf();
    chars.merge(literal_characters(code.str()));
  }
  ASSERT_TRUE(chars.contains(0x26A0) && chars.contains(0x25CF)) << "the scan finds the warning sign and the dot";
  AtlasContext c({FontSetKind::base, "en"});
  for (unsigned int ch : chars) {
    if (ch > 0xFFFF) continue;
    EXPECT_TRUE(c.every_font_has(ch)) << "U+" << std::hex << ch;
  }
}

}  // namespace
}  // namespace kvd
