#include "gui/options_ui/pages.h"

namespace kvd::ui {

void sounds_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
