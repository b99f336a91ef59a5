#pragma once
// The body of one download's window: its tabs (status, speed limit, what happens
// on completion, mirrors) and the button row. Drawn every frame from a copy of
// the row taken this frame; every change is written at once into the row with
// that id, and the buttons push actions that run after the frame.
#include <cstdint>
#include <vector>

#include "gui/app/app.h"
#include "gui/app/ui_actions.h"

namespace kvd::ui {

// `elapsed`: seconds since the last frame (at most 0.1); `t`: the toolkit's input
// time. The caller has begun the window.
void download_window(app::App& app, std::uint64_t id, const store::Item& row, float elapsed, double t,
                     Actions& actions);

// The tab bar; a click changes `tab`.
void download_window_tabs(app::DownloadWindowTab& tab);

// Pause or Resume, Open, Open folder and, at the right end, Close (which removes
// the id from `open_windows` at once).
void download_window_buttons(bool running, Actions& actions, std::uint64_t id, const store::Item& row,
                             std::vector<std::uint64_t>& open_windows);

}  // namespace kvd::ui
