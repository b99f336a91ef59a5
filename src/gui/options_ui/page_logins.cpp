#include "gui/options_ui/pages.h"

namespace kvd::ui {

void logins_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
