#pragma once
// The Options window: the page list, the selected page and the bottom bar. Every
// edit is written into the live settings at once and saved in the same frame.
#include <span>

#include "gui/app/app.h"
#include "gui/theme/color.h"
#include "gui/theme/theme_file.h"

namespace kvd::ui {

// The window's identity, apart from its translated title.
inline constexpr const char* kOptionsWindowId = "###secenekler";
inline constexpr float kOptionsMinBodyHeight = 200, kOptionsListWidth = 170, kOptionsListRowHeight = 32;

// Every frame while app.options_open: the window drawn, then the theme applied,
// the speed limit recomputed and settings.json saved as the pages asked.
// The themes the Appearance page shows, and the desktop's preference it follows.
struct OptionsThemes {
  std::span<const ThemeFile> list;
  bool system_dark = true;
};
void options_window_step(app::App& app, const Palette& palette, OptionsThemes themes = {});

// The defaults, keeping the language, the theme choice, the site logins and the
// start-at-login switch; rows of the user queues that went move to the main queue.
void restore_default_settings(app::App& app);

}  // namespace kvd::ui
