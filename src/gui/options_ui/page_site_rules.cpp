#include "gui/options_ui/pages.h"

namespace kvd::ui {

void site_rules_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
