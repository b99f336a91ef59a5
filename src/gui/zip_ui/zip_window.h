#pragma once
// The remote-ZIP window: the archive's files listed, searched and chosen, each
// chosen entry added as a download of its own.
#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// The body; `download` is set when the download button was pressed.
void zip_window(app::ZipWindowState& s, Color sub, Color accent, Color err, bool& download);

// Every frame while the window is open: the listing taken over, the window drawn,
// then what it asked for carried out: the chosen entries added, the shown queue started.
void zip_window_step(app::App& app, const Palette& palette);

}  // namespace kvd::ui
