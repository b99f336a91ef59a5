#include "gui/options_ui/pages.h"

namespace kvd::ui {

void downloads_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
