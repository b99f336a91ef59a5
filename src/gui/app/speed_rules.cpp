// The timed speed-limit rules: the limit in force follows the local clock, and a
// change restarts every running job, which cannot change its limit while it runs.
#include "gui/app/app.h"
#include "gui/store/settings.h"

namespace kvd::app {

std::uint64_t App::limit_from_rules() {
  const LocalTime t = clock().local();
  return store::limit_in_force(settings.limit_rules, t.weekday, t.hour * 60 + t.minute, settings.limit_on,
                               settings.limit_kbs)
      .value_or(0);
}

void App::apply_limit_schedule() {
  const std::uint64_t v = limit_from_rules();
  if (v != effective_limit_kbs) {
    effective_limit_kbs = v;
    for (auto& [id, job] : running) {
      job.ask_stop(Control::Restart);
      dirty = true;
    }
  }
  save_settings();
}

}  // namespace kvd::app
