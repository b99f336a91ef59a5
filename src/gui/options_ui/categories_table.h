#pragma once
// The categories of the Save page: each one's extension list and folder, with a
// folder chooser per row and a reset to the built-in lists.
#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// Edits app.settings.cat_exts and cat_dirs; sets `changed` on an edit and then, or
// when it was already set, publishes the lists so new files are classed by them.
void categories_table(app::App& app, const Palette& palette, bool& changed);

// The target under which a row's chosen folder comes back (App::folder_picks).
std::string category_folder_target(std::size_t row);

}  // namespace kvd::ui
