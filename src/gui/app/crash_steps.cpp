// Crash reports after a start that found some, and the feedback form: what the
// two windows' buttons do, off the drawing thread where they post.
#include "gui/app/app.h"
#include "gui/crash/hook.h"
#include "gui/i18n/i18n.h"

namespace kvd::app {

void App::crash_startup() {
  const auto& data = env_.data_folder;
  // Here, not before the core: only now is the language known that the reports carry.
  crash::harvest_crash_notes(data);
  crash_pending = crash::list_reports(crash::reports_dir(data));
  if (!crash_pending.empty() && settings.crash_auto_send) {
    crash::approve_reports(data, crash_pending, "");
    crash_pending.clear();
  }
  show_crash_dialog = !crash_pending.empty();
  // Approved reports an earlier run could not send go now (a start without any
  // starts no thread).
  std::error_code ec;
  if (std::filesystem::directory_iterator(crash::approved_reports_dir(data), ec) == std::filesystem::directory_iterator())
    return;
  (void)env_.start_thread([data, options = service_config(crash::report_address())] {
    crash::crash_autosend_thread(data, options);
  });
}

void App::send_crash_reports() {
  const auto& data = env_.data_folder;
  crash::approve_reports(data, crash_pending, crash_note);
  (void)env_.start_thread([data, options = service_config(crash::report_address()),
                           slot = crash_upload_result, repaint = repaint_from_thread()] {
    crash::crash_upload_thread(data, options, slot, repaint);
  });
  crash_pending.clear();
  crash_note.clear();
  show_crash_dialog = false;
  save_settings();
}

void App::discard_crash_reports() {
  for (const auto& [path, report] : crash_pending) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  settings.crash_auto_send = false;
  crash_pending.clear();
  crash_note.clear();
  show_crash_dialog = false;
  save_settings();
}

void App::take_crash_upload_result(double frame_now) {
  auto outcome = crash_upload_result->take();
  if (!outcome) return;
  const bool all = outcome->first == outcome->second;
  toasts.push_back({std::nullopt, tr(all ? "crash.sent" : "crash.send_failed"), tr(all ? "crash.thanks" : "crash.retry"),
                    frame_now, 7, all});
}

void App::open_feedback_form() {
  if (!feedback) feedback = geribildirim::open_feedback();
}

bool App::close_sent_feedback(double frame_now) {
  if (!feedback || feedback->send_state->get() != geribildirim::SendState::Sent) return false;
  toasts.push_back({std::nullopt, tr("fb.sent"), tr("fb.thanks"), frame_now, 7, true});
  feedback.reset();
  return true;
}

void App::send_feedback() {
  if (!feedback) return;
  DownloadOptions options = service_config(geribildirim::feedback_address());
  std::string body = geribildirim::feedback_json(geribildirim::build_feedback(*feedback, env_.data_folder));
  feedback->send_state->set(geribildirim::SendState::Sending);
  bool started = env_.start_thread([body = std::move(body), options = std::move(options),
                                    state = feedback->send_state, repaint = repaint_from_thread()] {
    geribildirim::feedback_send_thread(body, options, state, repaint);
  });
  if (!started) feedback->send_state->set(geribildirim::SendState::Failed);
}

}  // namespace kvd::app
