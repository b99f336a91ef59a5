#include "gui/options_ui/options_window.h"

namespace kvd::ui {

void options_window_step(app::App& /*app*/, const Palette& /*palette*/) {}

}  // namespace kvd::ui
