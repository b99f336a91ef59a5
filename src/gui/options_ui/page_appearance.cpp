#include "gui/options_ui/pages.h"

namespace kvd::ui {

void appearance_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
