#include "gui/toolkit/fonts.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <imgui_freetype.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "gui/i18n/i18n.h"
#include "gui/toolkit/repaint.h"

namespace kvd {
namespace {

constexpr const char* kRegularTag = "kvd-regular";
constexpr const char* kBoldTag = "kvd-bold";

// Characters the widgets draw outside the translation tables.
constexpr const char* kUiSymbols = "\u2026\u2013\u2014\u2022\u00b7\u2190\u2191\u2192\u2193\u25b2\u25bc\u2713\u2715\u2714\u2716\u23f1\u23f8\u25b6\u25cb";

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

std::mutex request_mutex;
std::optional<bool> last_chinese;
std::optional<FontRequest> pending;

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

std::vector<ImWchar> ui_glyph_ranges() {
  ImFontGlyphRangesBuilder builder;
  static const ImWchar latin1[] = {0x0020, 0x00FF, 0};
  builder.AddRanges(latin1);
  builder.AddText(kUiSymbols);
  auto add_table = [&builder](const LocaleTable& table) {
    for (const auto& [key, text] : table) builder.AddText(text.c_str(), text.c_str() + text.size());
  };
  bool active_is_builtin = false;
  const std::string active = current_language();
  for (const auto& locale : builtin_locales()) {
    if (auto table = parse_locale_file(locale.json)) add_table(*table);
    active_is_builtin = active_is_builtin || locale.code == active;
  }
  if (!active.empty() && !active_is_builtin) add_table(load_locale(active));
  for (const auto& language : available_languages()) builder.AddText(language.name.c_str());
  ImVector<ImWchar> ranges;
  builder.BuildRanges(&ranges);
  return {ranges.begin(), ranges.end()};
}

void build_font_atlas(ImFontAtlas& atlas, FontSetKind kind, bool chinese) {
  const std::vector<ImWchar> ranges = ui_glyph_ranges();
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  const FontSetPlan plan = plan_font_set(kind, chinese);
  MappedFiles files;
  if (plan.regular.empty()) {
    atlas.AddFontDefault();
  } else {
    // The body size first: the atlas's first font is the context's default.
    add_sources(atlas, files, plan.regular, 13.5f, kRegularTag, ranges.data());
    for (float size : kUiFontSizes) {
      if (size != 13.5f) add_sources(atlas, files, plan.regular, size, kRegularTag, ranges.data());
    }
    for (float size : kUiBoldFontSizes) add_sources(atlas, files, plan.bold, size, kBoldTag, ranges.data());
  }
  atlas.Build();
  if (!plan.regular.empty()) release_font_data(atlas);
}

void install_base_fonts(ImFontAtlas& atlas, std::string_view lang) {
  const bool full = lang == "ko" || lang == "zh" || lang == "th";
  const bool chinese = lang == "zh";
  if (full) {
    std::lock_guard lock(request_mutex);
    last_chinese = chinese;
    pending.reset();
  }
  build_font_atlas(atlas, full ? FontSetKind::full : FontSetKind::base, chinese);
}

void apply_fonts(std::string_view lang) {
  const bool chinese = lang == "zh";
  std::lock_guard lock(request_mutex);
  if (last_chinese && *last_chinese == chinese) return;
  last_chinese = chinese;
  pending = FontRequest{chinese};
  repaint().request_now();  // the window rebuilds before that frame
}

std::optional<FontRequest> take_font_request() {
  std::lock_guard lock(request_mutex);
  return std::exchange(pending, std::nullopt);
}

ImFont* ui_font(float size, bool bold) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const char* tag = bold ? kBoldTag : kRegularTag;
  ImFont* best = nullptr;
  float best_gap = 1e9f;
  for (ImFont* font : atlas->Fonts) {
    if (!font->ConfigData || std::strncmp(font->ConfigData->Name, tag, std::strlen(tag)) != 0) continue;
    float gap = std::fabs(font->FontSize - size);
    if (gap < best_gap) best = font, best_gap = gap;
  }
  if (best) return best;
  if (bold) return ui_font(size, false);
  if (ImFont* current = ImGui::GetFont()) return current;
  return atlas->Fonts.empty() ? nullptr : atlas->Fonts[0];
}

}  // namespace kvd
