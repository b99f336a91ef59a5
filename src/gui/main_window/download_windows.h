#pragma once
// One floating window per download the user opened, kept in step with the
// download list: a removed download closes its window.
#include <string>

#include "gui/app/app.h"
#include "gui/app/ui_actions.h"

namespace kvd::ui {

inline constexpr float kDownloadWindowWidth = 620, kDownloadWindowHeight = 520, kDownloadWindowMinWidth = 520;

// "42%  setup.exe" while it runs or waits, the bare name once it is done.
std::string download_window_title(const store::Item& row);

// Draws the windows of `open_windows`; their buttons append to `actions`.
void download_windows(app::App& app, float elapsed, Actions& actions);

}  // namespace kvd::ui
