#include "gui/options_ui/pages.h"

namespace kvd::ui {

void save_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
