#include "gui/options_ui/pages.h"

namespace kvd::ui {

void proxy_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
