#pragma once
// The update window: what the check is doing, and once a release is staged the
// offer to install it. The restart button's install runs right after the window,
// in the same frame.
#include <optional>

#include "gui/app/app.h"
#include "gui/theme/color.h"
#include "gui/update/check.h"
#include "gui/update/install.h"

namespace kvd::ui {

// A staged release always shows; the other states only for a check the user asked
// for; nothing once the user closed the window, until the next check.
bool update_window_visible(const update::UpdateStatus& status, bool wanted, bool dismissed);

// The body: "Later" sets `dismissed`, "Restart now" fills `install`.
void update_window(const update::UpdateStatus& status, const Palette& palette, bool jobs_running, bool& dismissed,
                   std::optional<update::UpdateInstall>& install);

// Each frame: the status copied, the window drawn while visible, then the install.
void update_window_step(app::App& app, const Palette& palette);

}  // namespace kvd::ui
