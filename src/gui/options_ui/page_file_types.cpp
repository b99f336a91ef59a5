#include "gui/options_ui/pages.h"

namespace kvd::ui {

void file_types_page(PageContext& /*c*/) {}

}  // namespace kvd::ui
