#pragma once
// The Options window: the page list, the selected page and the bottom bar. Every
// edit is written into the live settings at once and saved in the same frame.
#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// Every frame while app.options_open: the window drawn, then the theme applied,
// the speed limit recomputed and settings.json saved as the pages asked.
void options_window_step(app::App& app, const Palette& palette);

}  // namespace kvd::ui
