#include "gui/options_ui/pages.h"

namespace kvd::ui {

void general_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
