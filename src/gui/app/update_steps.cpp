// The update check started from the core, the install of a staged release, and
// the notice of the start it makes.
#include <unistd.h>

#include <cstdlib>

#include "base/text.h"
#include "base/version.h"
#include "gui/app/app.h"
#include "gui/i18n/i18n.h"

namespace kvd::app {

namespace {
constexpr std::uint64_t kDay = 86400;
}

void App::start_update_check(bool manual) {
  if (!update_status->begin_check()) {
    // A check runs already: a user asking now gets to see how it goes.
    update_window_wanted = update_window_wanted || manual;
    return;
  }
  update_window_wanted = manual;
  update_window_dismissed = false;
  settings.last_update_check = clock().unix_seconds();
  save_settings();

  std::string first = settings.update_url;
  if (const char* value = std::getenv("KVD_UPDATE_URL"); value && valid_utf8(value)) first = value;
  update::UpdateJob job;
  job.status = update_status;
  job.repaint = repaint_from_thread();
  if (!manual) job.jobs_running = jobs_running;
  job.candidates = update::candidate_addresses(first, settings.beta_channel);
  job.options_for = job_config_for_threads(Target::Service);
  job.data_folder = data_folder();
  if (!env_.start_thread([job = std::move(job)] { update::run_update_check(job); }))
    update_status->set(update::state::Failed{"guncelleme denetimi baslatilamadi"});
}

void App::start_automatic_update_check() {
  if (!settings.auto_update) return;
  const std::uint64_t now = clock().unix_seconds();
  if (now == 0) return;  // a clock before 1970 says nothing about a day having passed
  const std::uint64_t since = now > settings.last_update_check ? now - settings.last_update_check : 0;
  if (since >= kDay) start_update_check(false);
}

bool App::started_by_update() const {
  for (std::size_t i = 1; i < env_.args.size(); ++i)
    if (env_.args[i] == "--guncellendi") return true;
  return false;
}

void App::note_update_done() {
  if (started_by_update()) toasts.push_back({std::nullopt, tr("update.done"), std::string("v") + VERSION, 0, 9, true});
}

void App::install_update(const update::UpdateInstall& install) {
  // The start may still be settling an install of an earlier run in the same folder.
  if (update_settled_.valid()) update_settled_.wait();
  update::InstallPlace place;
  place.data_folder = data_folder();
  if (!program_file_.empty()) {
    place.program_dir = program_file_.parent_path();
    place.program_file = program_file_;
    place.pid = static_cast<std::uint32_t>(::getpid());
  }
  auto done = update::install_update(install, place, [this](const std::vector<std::string>& argv) {
    return desktop().run_command(argv);
  });
  if (!done) {
    update_status->set(update::state::Failed{std::move(done.error())});
    return;
  }
  // The new program waits for this one; closing must end it, not hide it.
  exit_requested = true;
}

}  // namespace kvd::app
