#pragma once
// The timed speed-limit rules of the Speed page: one card per rule with its switch,
// weekday chips, times and speed, and the button that adds a rule.
#include <vector>

#include "gui/store/rules.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// Edits that can change the limit in force raise limits_changed; a speed still being
// dragged raises only changed. A removal waits until every card is drawn.
void speed_rules_table(std::vector<store::LimitRule>& rules, const Palette& palette, bool& limits_changed,
                       bool& changed);

// The seven weekday chips, Monday first; a click toggles one day.
void day_chips(const Palette& palette, store::Weekdays& days, bool enabled, bool& limits_changed);

// The text colour on a chosen chip's fill: white where it reads at 4.5 : 1, else a dark blue.
Color chip_text_color(Color fill);

}  // namespace kvd::ui
