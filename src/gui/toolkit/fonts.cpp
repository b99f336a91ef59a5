#include "gui/toolkit/fonts.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "gui/i18n/i18n.h"
#include "gui/toolkit/repaint.h"

namespace kvd {
namespace {

constexpr const char* kRegularTag = "kvd-regular";
constexpr const char* kBoldTag = "kvd-bold";

// Characters the window's own literals use outside the translation tables (a
// test scans the sources for any missing here), and U+FFFD, which ImGui draws
// for a character beyond U+FFFF.
constexpr const char* kUiSymbols =
    "\u0131\u011f\u015f\u2026\u2013\u2014\u2022\u00b7\u2190\u2191\u2192\u2193\u25b2\u25bc\u2713\u2715\u2714"
    "\u2716\u23f1\u23f8\u25b6\u25cb\u25cf\u26a0\ufffd";
// From here on a table's characters are baked only for its own language: a CJK
// table holds hundreds of characters, at every size.
constexpr ImWchar kFirstCjk = 0x2E80;
// The sizes the language lists draw at (the menu's rows and the Options body): only
// their fonts hold the other languages' names past kFirstCjk, which would stretch
// every font's lookup tables, 6 bytes a character, to U+D55C.
constexpr float kLanguageListSizes[] = {13.5f, 14.0f};
// Sizes met beyond kUiFontSizes are baked up to this many.
constexpr std::size_t kMaxExtraSizes = 8;

// A font file mapped for one build. Every size of a face reads the same pages,
// and the mapping goes when the build is done: the atlas keeps only its glyphs.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) data_ = p, size_ = static_cast<std::size_t>(st.st_size);
    }
    ::close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  void* data() const { return data_; }
  int size() const { return static_cast<int>(size_); }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};
using MappedFiles = std::map<std::string, std::unique_ptr<MappedFile>>;

const MappedFile* mapped(MappedFiles& files, const std::string& path) {
  auto& slot = files[path];
  if (!slot) slot = std::make_unique<MappedFile>(path);
  return slot->data() ? slot.get() : nullptr;
}

struct FontState {
  std::mutex mutex;
  std::optional<std::string> lang;  // the last one apply_fonts saw
  std::optional<std::vector<ImWchar>> lang_chars;  // its table's characters from kFirstCjk on
  std::optional<FontRequest> pending;
  std::bitset<0x10000> noted_set;   // asked for once, found or not
  std::vector<ImWchar> noted;
  std::set<std::pair<float, bool>> extra_sizes;
};
FontState& state() {
  static FontState s;
  return s;
}

// With the state locked.
void request_rebuild(FontState& s) {
  s.pending = FontRequest{FontSetKind::full, s.lang.value_or(current_language())};
  repaint().request_now();  // the window rebuilds before that frame
}

LocaleTable table_of(std::string_view lang) {
  for (const auto& locale : builtin_locales())
    if (locale.code == lang) return parse_locale_file(locale.json).value_or(LocaleTable{});
  return lang.empty() ? LocaleTable{} : load_locale(lang);
}

template <class F>
void for_each_char(std::string_view text, F&& f) {
  const char* s = text.data();
  const char* end = s + text.size();
  while (s < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    if (n <= 0) break;
    s += n;
    f(c);
  }
}

// Those of a built-in table (no file is read: this runs while drawing); none for
// a table from a file, which always gets an atlas of its own.
std::optional<std::vector<ImWchar>> cjk_chars(std::string_view lang) {
  const auto builtin = builtin_locales();
  const auto locale = std::ranges::find(builtin, lang, &BuiltinLocale::code);
  if (locale == builtin.end()) return std::nullopt;
  std::set<ImWchar> out;
  for (const auto& [key, text] : parse_locale_file(locale->json).value_or(LocaleTable{}))
    for_each_char(text, [&](unsigned int c) {
      if (c >= kFirstCjk && c <= 0xFFFF) out.insert(static_cast<ImWchar>(c));
    });
  return std::vector<ImWchar>(out.begin(), out.end());
}

void add_sources(ImFontAtlas& atlas, MappedFiles& files, const std::vector<FontFace>& faces, float size,
                 const char* tag, const ImWchar* ranges) {
  bool first = true;
  for (const auto& face : faces) {
    const MappedFile* m = mapped(files, face.path);
    if (!m) continue;
    ImFontConfig cfg;
    // "Owned" keeps ImGui from copying the whole file for every size; the
    // pointers are taken back before the mapping goes (release_font_data).
    cfg.FontDataOwnedByAtlas = true;
    cfg.FontNo = face.index;
    cfg.MergeMode = !first;
    cfg.OversampleH = 1;
    cfg.PixelSnapH = true;
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s %.1f", tag, static_cast<double>(size));
    atlas.AddFontFromMemoryTTF(m->data(), m->size(), size, &cfg, ranges);
    first = false;
  }
}

// After the build the atlas needs neither the files nor the ranges; the configs
// stay for their names (ui_font tells the sizes and weights by them).
void release_font_data(ImFontAtlas& atlas) {
  for (ImFontConfig& cfg : atlas.ConfigData) {
    cfg.FontData = nullptr;
    cfg.FontDataSize = 0;
    cfg.FontDataOwnedByAtlas = false;
    cfg.GlyphRanges = nullptr;
  }
}

// ImGui sizes a font's lookup tables by its highest character, and U+FFFD would
// make them 64 K entries (384 KiB a font). It is the fallback, drawn for every
// character past the tables anyway: the tables are made while its glyph stands
// at U+0000, which no text reaches (strings end there), and end below it.
void shorten_lookup_tables(ImFontAtlas& atlas) {
  for (ImFont* font : atlas.Fonts) {
    const ImFontGlyph* replacement = font->FindGlyphNoFallback(IM_UNICODE_CODEPOINT_INVALID);
    if (!replacement) continue;
    ImFontGlyph& glyph = font->Glyphs[static_cast<int>(replacement - font->Glyphs.Data)];
    glyph.Codepoint = 0;
    font->FallbackChar = 0;
    font->BuildLookupTable();
    glyph.Codepoint = IM_UNICODE_CODEPOINT_INVALID;
    font->FallbackChar = IM_UNICODE_CODEPOINT_INVALID;
  }
}

}  // namespace

std::optional<FontFace> find_font_face(std::string_view family, bool bold) {
  std::string name(family);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<FontFace> out;
  bool same_family = false;
  FcChar8* fam = nullptr;
  for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &fam) == FcResultMatch; ++i) {
    if (FcStrCmpIgnoreCase(fam, reinterpret_cast<const FcChar8*>(name.c_str())) == 0) same_family = true;
  }
  int weight = 0, index = 0;
  FcChar8* file = nullptr;
  FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
  FcPatternGetInteger(match, FC_INDEX, 0, &index);
  bool weight_ok = !bold || weight >= FC_WEIGHT_DEMIBOLD;
  if (same_family && weight_ok && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    out = FontFace{reinterpret_cast<const char*>(file), index, name};
  }
  FcPatternDestroy(match);
  return out;
}

FontSetPlan plan_font_set(FontSetKind kind, bool chinese) {
  std::vector<std::string_view> families{"Noto Sans", "DejaVu Sans"};
  if (kind == FontSetKind::full) {
    if (chinese) {
      families.insert(families.end(), {"Noto Sans CJK SC", "Noto Sans CJK KR"});
    } else {
      families.insert(families.end(), {"Noto Sans CJK KR", "Noto Sans CJK SC"});
    }
    families.push_back("Noto Sans Thai");
  }
  // Last: the media symbols (pause) that no text face has.
  families.push_back("Noto Sans Symbols2");
  FontSetPlan plan;
  for (auto family : families) {
    auto regular = find_font_face(family, false);
    if (!regular) continue;
    plan.regular.push_back(*regular);
    // A family without a bold face lends its regular one.
    plan.bold.push_back(find_font_face(family, true).value_or(*regular));
  }
  return plan;
}

GlyphRanges ui_glyph_ranges(std::string_view lang) {
  ImFontGlyphRangesBuilder builder;
  static const ImWchar latin1[] = {0x0020, 0x00FF, 0};
  builder.AddRanges(latin1);
  builder.AddText(kUiSymbols);
  for (const auto& locale : builtin_locales()) {
    auto table = parse_locale_file(locale.json);
    if (!table || locale.code == lang) continue;
    for (const auto& [key, text] : *table)
      for_each_char(text, [&](unsigned int c) {
        if (c < kFirstCjk) builder.AddChar(static_cast<ImWchar>(c));
      });
  }
  for (const auto& [key, text] : table_of(lang)) builder.AddText(text.c_str(), text.c_str() + text.size());
  std::vector<ImWchar> names_past_cjk;
  for (const auto& language : available_languages())
    for_each_char(language.name, [&](unsigned int c) {
      if (c < kFirstCjk)
        builder.AddChar(static_cast<ImWchar>(c));
      else
        names_past_cjk.push_back(static_cast<ImWchar>(c));
    });
  {
    FontState& s = state();
    std::lock_guard lock(s.mutex);
    for (ImWchar c : s.noted) builder.AddChar(c);
  }
  auto built = [](ImFontGlyphRangesBuilder& b) {
    ImVector<ImWchar> ranges;
    b.BuildRanges(&ranges);
    return std::vector<ImWchar>(ranges.begin(), ranges.end());
  };
  GlyphRanges out;
  out.all = built(builder);
  for (ImWchar c : names_past_cjk) builder.AddChar(c);
  out.with_language_names = built(builder);
  return out;
}

void build_font_atlas(ImFontAtlas& atlas, const FontRequest& request) {
  const GlyphRanges glyphs = ui_glyph_ranges(request.lang);
  auto ranges_at = [&](float size) {
    const bool lists = std::ranges::find(kLanguageListSizes, size) != std::end(kLanguageListSizes);
    return lists ? glyphs.with_language_names.data() : glyphs.all.data();
  };
  std::vector<float> sizes(std::begin(kUiFontSizes), std::end(kUiFontSizes));
  std::vector<float> bold_sizes(std::begin(kUiBoldFontSizes), std::end(kUiBoldFontSizes));
  {
    FontState& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& [size, bold] : s.extra_sizes) (bold ? bold_sizes : sizes).push_back(size);
  }
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  // Only as tall as the glyphs need: the texture is kept in memory by the driver.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  const FontSetPlan plan = plan_font_set(request.kind, request.lang == "zh");
  MappedFiles files;
  if (plan.regular.empty()) {
    atlas.AddFontDefault();
  } else {
    // The body size first: the atlas's first font is the context's default.
    add_sources(atlas, files, plan.regular, 13.5f, kRegularTag, ranges_at(13.5f));
    for (float size : sizes) {
      if (size != 13.5f) add_sources(atlas, files, plan.regular, size, kRegularTag, ranges_at(size));
    }
    for (float size : bold_sizes) add_sources(atlas, files, plan.bold, size, kBoldTag, glyphs.all.data());
  }
  atlas.Build();
  shorten_lookup_tables(atlas);
  if (!plan.regular.empty()) release_font_data(atlas);
}

void install_base_fonts(ImFontAtlas& atlas, std::string_view lang) {
  const bool full = lang == "ko" || lang == "zh" || lang == "th";
  if (full) {
    FontState& s = state();
    std::lock_guard lock(s.mutex);
    s.lang = std::string(lang);
    s.lang_chars = cjk_chars(lang);
    s.pending.reset();
  }
  build_font_atlas(atlas, {full ? FontSetKind::full : FontSetKind::base, std::string(lang)});
}

void apply_fonts(std::string_view lang) {
  FontState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.lang && *s.lang == lang) return;
  // Languages of the same faces and characters share an atlas ("de" and "fr").
  const bool first = !s.lang, chinese_changed = s.lang && (*s.lang == "zh") != (lang == "zh");
  auto chars = cjk_chars(lang);
  const bool chars_changed = !chars || !s.lang_chars || *chars != *s.lang_chars;
  s.lang = std::string(lang);
  s.lang_chars = std::move(chars);
  if (first || chinese_changed || chars_changed) request_rebuild(s);
}

void note_text(std::string_view utf8) {
  if (!ImGui::GetCurrentContext() || ImGui::GetIO().Fonts->Fonts.empty()) return;
  // The first font holds what every font holds and more; the one drawing may lack
  // what only the first holds.
  const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  const ImFont* drawing = ImGui::GetFont();
  FontState& s = state();
  std::unique_lock lock(s.mutex, std::defer_lock);
  bool added = false;
  for_each_char(utf8, [&](unsigned int c) {
    if (c < 0x20 || c > 0xFFFF || c == font->FallbackChar) return;
    if (font->FindGlyphNoFallback(static_cast<ImWchar>(c)) &&
        (!drawing || drawing == font || drawing->FindGlyphNoFallback(static_cast<ImWchar>(c))))
      return;
    if (!lock.owns_lock()) lock.lock();
    if (s.noted_set.test(c)) return;
    s.noted_set.set(c);
    s.noted.push_back(static_cast<ImWchar>(c));
    added = true;
  });
  if (added) request_rebuild(s);
}

std::optional<FontRequest> take_font_request() {
  FontState& s = state();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.pending, std::nullopt);
}

ImFont* ui_font(float size, bool bold) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const char* tag = bold ? kBoldTag : kRegularTag;
  ImFont* best = nullptr;
  float best_gap = 1e9f;
  bool any_tagged = false;
  for (ImFont* font : atlas->Fonts) {
    if (!font->ConfigData) continue;
    const std::string_view name = font->ConfigData->Name;
    any_tagged = any_tagged || name.starts_with("kvd-");
    if (!name.starts_with(tag)) continue;
    float gap = std::fabs(font->FontSize - size);
    if (gap < best_gap) best = font, best_gap = gap;
  }
  // A raster scaled up looks soft: the next atlas bakes this size.
  if (any_tagged && best_gap > 0.01f && size > 0) {
    FontState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.extra_sizes.contains({size, bold}) && s.extra_sizes.size() < kMaxExtraSizes) {
      s.extra_sizes.insert({size, bold});
      request_rebuild(s);
    }
  }
  if (best) return best;
  if (bold) return ui_font(size, false);
  if (ImFont* current = ImGui::GetFont()) return current;
  return atlas->Fonts.empty() ? nullptr : atlas->Fonts[0];
}

}  // namespace kvd
