#include "gui/options_ui/pages.h"

namespace kvd::ui {

void connection_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
