#pragma once
// The hint over the whole window while something that can be dropped hovers over it.
#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

void drop_hint(const app::App& app, const Palette& palette);

}  // namespace kvd::ui
