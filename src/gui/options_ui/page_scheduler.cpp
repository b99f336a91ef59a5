#include "gui/options_ui/pages.h"

namespace kvd::ui {

void scheduler_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
