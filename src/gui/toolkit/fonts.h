#pragma once
// Fonts from the system through fontconfig: Noto Sans (DejaVu Sans behind it)
// for Latin, Cyrillic and Greek, Noto Sans CJK and Noto Sans Thai where a
// language needs them. The atlas holds the glyphs that the translation tables,
// the window's own texts and the data it shows use, at the sizes it draws with.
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

// The text sizes the widgets use, each baked regular, and bold where asked for;
// a size drawn that is not here is baked by the next rebuild (ui_font).
inline constexpr float kUiFontSizes[] = {10.5f, 11.5f, 12.0f, 12.5f, 13.0f, 13.5f, 14.0f,
                                         14.5f, 15.0f, 15.5f, 16.0f, 20.0f, 22.0f};
inline constexpr float kUiBoldFontSizes[] = {13.0f, 14.0f, 15.0f, 15.5f, 18.0f, 22.0f};

enum class FontSetKind { base, full };
struct FontSetPlan {
  // Fallback order: a glyph comes from the first face that has it.
  std::vector<FontFace> regular, bold;
};
// The faces of a set: the base set is Noto Sans and DejaVu Sans; the full set adds
// Noto Sans CJK (the Chinese face before the Korean one for "zh", else after) and Noto Sans Thai;
// both end with Noto Sans Symbols2 for the symbols the text faces lack.
FontSetPlan plan_font_set(FontSetKind kind, bool chinese);

// What an atlas is built for: its faces and the language whose table it holds whole.
struct FontRequest {
  FontSetKind kind = FontSetKind::full;
  std::string lang;
};

// all: Latin-1, the window's own symbols, the language names below the CJK blocks,
// every character of the tables below them, the whole table of `lang`, and the
// characters that shown data brought in (note_text); with_language_names: those
// and the rest of the language names.
struct GlyphRanges {
  std::vector<ImWchar> all, with_language_names;
};
GlyphRanges ui_glyph_ranges(std::string_view lang);

// Fills `atlas` (cleared first) with the set and builds it; not during a frame.
void build_font_atlas(ImFontAtlas& atlas, const FontRequest& request);

// At start-up: the base set, or the full set at once for "ko", "zh" and "th".
void install_base_fonts(ImFontAtlas& atlas, std::string_view lang);
// During a frame (language lists call it every frame): asks for the full set of
// `lang` on the first call and whenever the language brings other faces or
// characters; the window rebuilds the atlas off its thread and swaps it in.
void apply_fonts(std::string_view lang);
// Texts of shown data (names, addresses, entries, page and server texts), while
// drawing: characters the atlas lacks ask for a rebuild that adds them (once
// each, also when no installed face has them).
void note_text(std::string_view utf8);
// The window's side: the atlas to build, once per request.
std::optional<FontRequest> take_font_request();

// The baked font nearest to `size` (the current font when none is baked); draw
// with its FontSize or pass `size` to ImDrawList::AddText. A size not baked yet
// asks for a rebuild that bakes it.
ImFont* ui_font(float size, bool bold = false);

}  // namespace kvd
