#pragma once
// Push buttons in the theme's colours: one themed button and its accent and
// secondary presets. A click flashes the pressed colour for 0.35 s.
#include <imgui.h>

#include <string_view>

#include "gui/theme/color.h"

namespace kvd {

struct Stroke {
  float width = 1.0f;
  Color color;
};

struct ButtonColors {
  Color fill, hover, pressed;
  Stroke stroke;
  Color text;
  bool strong = false;  // bold label
};

struct ButtonResponse {
  bool clicked = false;
  bool hovered = false;
  bool held = false;
  ImVec2 min, max;  // where it was drawn
};

inline const ImVec2 kButtonMinSize{104, 34};
inline constexpr double kButtonFlashSeconds = 0.35;

// The size themed_button takes for this label (rows that place buttons from the right).
ImVec2 themed_button_size(std::string_view label, bool strong);
// At the cursor; the label may carry an "##id" suffix. A disabled button takes no clicks.
ButtonResponse themed_button(bool enabled, std::string_view label, const ButtonColors& colors);
// Filled with a readable variant of `accent`; true when clicked.
bool accent_button(bool enabled, std::string_view text, Color accent);
// A quiet button in the window's own colours.
ButtonResponse secondary_button(bool enabled, std::string_view text);

// ImGui's check box and radio button on the theme's strong fill: their box always
// has a background, unlike a text field's, which shares ImGui's frame colour.
bool check_box(const char* label, bool* value);
bool radio_button(const char* label, bool active);

// The colours the presets use, for callers that draw variants.
// A button that is its label alone, in `color`, stronger while hovered: no fill
// and no frame. `padding` around the label takes clicks; with no vertical padding
// the label sits on the line's baseline, as ImGui's small button does.
bool frameless_button(const char* label, Color color, ImVec2 padding);

ButtonColors accent_button_colors(Color accent);
ButtonColors secondary_button_colors(const ImGuiStyle& style, bool dark);

}  // namespace kvd
