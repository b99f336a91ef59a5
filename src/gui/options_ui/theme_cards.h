#pragma once
// The Appearance page's theme cards: a small window painted in each theme's own
// colours; a click makes that theme the active one.
#include <span>
#include <string>
#include <string_view>

#include "gui/theme/color.h"
#include "gui/theme/theme_file.h"

namespace kvd::ui {

inline constexpr float kCardWidth = 150, kCardHeight = 100, kCardGap = 8;

// Cards that fit across `available` points, at least one.
int theme_card_columns(float available);

// The tooltip of a card: source, a middle dot, licence.
std::string theme_card_tooltip(const ThemeFile& theme);

// One row of cards, left to right. A click sets `theme` to the card's id, turns
// `follow_system` off and gives true.
bool theme_card_row(std::span<const ThemeFile> row, std::string_view current_id, const Palette& window,
                    std::string& theme, bool& follow_system);

}  // namespace kvd::ui
