#pragma once
// The Options window's pages. Each edits app.settings in place and reports what it
// edited through the frame's flags; none saves by itself (the window does, once a
// frame, after the page is drawn).
#include <cstdint>
#include <span>

#include "gui/app/app.h"
#include "gui/theme/color.h"
#include "gui/theme/theme_file.h"

namespace kvd::ui {

enum class OptionsPage : std::uint8_t {
  General = 0,
  FileTypes = 1,
  SaveTo = 2,
  Downloads = 3,
  Connection = 4,
  Proxy = 5,
  SiteLogins = 6,
  SiteRules = 7,
  SpeedLimit = 8,
  Scheduler = 9,
  Sounds = 10,
  Appearance = 11,
};
inline constexpr int kOptionsPageCount = 12;

// Set by the pages during one frame, read by the window after it.
struct OptionsFlags {
  bool changed = false;
  bool limits_changed = false;
  bool theme_changed = false;
};

// What every page is drawn with: the palette is the copy the window took before
// drawing, so a theme edit shows from the next frame.
struct PageContext {
  app::App& app;
  const Palette& palette;
  OptionsFlags& flags;
  double now = 0;  // the toolkit's input time of this frame
  std::span<const ThemeFile> themes = {};  // the loaded themes, in list order
  bool system_dark = true;                 // the desktop prefers dark
};

void general_page(PageContext& c);
void file_types_page(PageContext& c);
void save_page(PageContext& c);
void downloads_page(PageContext& c);
void connection_page(PageContext& c);
void proxy_page(PageContext& c);
void logins_page(PageContext& c);
void site_rules_page(PageContext& c);
void speed_page(PageContext& c);
void scheduler_page(PageContext& c);
void sounds_page(PageContext& c);
void appearance_page(PageContext& c);

}  // namespace kvd::ui
