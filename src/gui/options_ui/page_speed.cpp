#include "gui/options_ui/pages.h"

namespace kvd::ui {

void speed_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
