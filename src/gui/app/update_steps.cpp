#include "gui/app/app.h"

namespace kvd::app {

void App::start_update_check(bool /*manual*/) {}

}  // namespace kvd::app
