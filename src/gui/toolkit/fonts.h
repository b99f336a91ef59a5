#pragma once
// Fonts from the system through fontconfig: Noto Sans (DejaVu Sans behind it)
// for Latin, Cyrillic and Greek, Noto Sans CJK and Noto Sans Thai where a
// language needs them. The atlas holds the glyphs that the translation tables
// and the language names use, at the sizes the widgets draw with.
#include <imgui.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvd {

struct FontFace {
  std::string path;
  int index = 0;  // face in a collection
  std::string family;
};

// The installed face of exactly this family (no look-alike substitute); none when missing.
std::optional<FontFace> find_font_face(std::string_view family, bool bold = false);

// The text sizes the toolkit's widgets use; each is baked regular, and bold where asked for.
inline constexpr float kUiFontSizes[] = {11.5f, 12.5f, 13.0f, 13.5f, 14.0f, 14.5f};
inline constexpr float kUiBoldFontSizes[] = {13.0f, 14.0f};

enum class FontSetKind { base, full };
struct FontSetPlan {
  // Fallback order: a glyph comes from the first face that has it.
  std::vector<FontFace> regular, bold;
};
// The faces of a set: the base set is Noto Sans and DejaVu Sans; the full set adds
// Noto Sans CJK (the Chinese face before the Korean one for "zh", else after) and Noto Sans Thai;
// both end with Noto Sans Symbols2 for the symbols the text faces lack.
FontSetPlan plan_font_set(FontSetKind kind, bool chinese);

// Every character of the built-in tables, the active table and the language names,
// plus Latin-1.
std::vector<ImWchar> ui_glyph_ranges();

// Fills `atlas` (cleared first) with the set and builds it; not during a frame.
void build_font_atlas(ImFontAtlas& atlas, FontSetKind kind, bool chinese);

// At start-up: the base set, or the full set at once for "ko", "zh" and "th".
void install_base_fonts(ImFontAtlas& atlas, std::string_view lang);
// During a frame (language lists call it every frame): asks for the full set of
// `lang` when the Chinese state differs from the last one asked for, or on the
// first call; the window rebuilds the atlas before its next frame.
void apply_fonts(std::string_view lang);
// The window's side: the set to build before the next frame, once.
struct FontRequest {
  bool chinese = false;
};
std::optional<FontRequest> take_font_request();

// The baked font nearest to `size` (the current font when none is baked); draw
// with its FontSize or pass `size` to ImDrawList::AddText.
ImFont* ui_font(float size, bool bold = false);

}  // namespace kvd
