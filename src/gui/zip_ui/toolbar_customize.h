#pragma once
// The toolbar-customisation window: which buttons the toolbar shows, in which
// order, with gaps where; labels and small icons. Every change is saved in the
// frame it is made in; the window has no apply button.
#include <string>
#include <vector>

#include "gui/app/app.h"
#include "gui/theme/color.h"
#include "gui/widgets/toolbar_items.h"

namespace kvd::ui {

// The body: edits the working list and the two flags in place.
void toolbar_customize_window(std::vector<std::string>& list, bool& labels, bool& small, const Palette& palette);

using ToolbarBody = void (*)(std::vector<std::string>& list, bool& labels, bool& small, const Palette& palette);

// Each frame while `toolbar_customize_open` is set; `edit` holds the working list
// between frames (a separator just added stays until it is moved into place).
void toolbar_customize_step(app::App& app, const Palette& palette, ToolbarEdit& edit,
                            ToolbarBody body = toolbar_customize_window);

}  // namespace kvd::ui
