// The dialog host: the open dialogs in their fixed order, each outcome applied
// right after its dialog was drawn.
#include "gui/dialogs/dialog_frame.h"
#include "gui/dialogs/dialogs.h"
#include "gui/i18n/i18n.h"

namespace kvd::ui {
namespace {

// Under the name the dialog showed; a malformed checksum dropped.
void add_from_info_dialog(app::App& app, const std::filesystem::path& dest, bool start) {
  app::DownloadInfoState& s = *app.info_dialog;
  s.sha256 = app::normalize_sha256(s.sha256).value_or("");
  // A copy, so the argument stays valid even if the call clears the dialog state that `s` refers
  // to.
  std::optional<ProbeInfo> info = s.info;
  app.confirm_info_dialog(dest, info, start);
}

void add_url_step(app::App& app, const Palette& p) {
  if (!app.add_url) return;
  AddUrlOutcome out;
  dialog_window(tr("add.title"), "adres_ekle", 560).show([&] { add_url_dialog(*app.add_url, p.accent, p.err, out); });
  if (!out.close && !out.accepted) return;
  // `out` owns the accepted address, so the dialog's state can go before the address is used.
  app.add_url.reset();
  if (out.accepted) app.add_url_checking_duplicates(*out.accepted, {}, "");
}

void download_info_steps(app::App& app, const Palette& p) {
  if (!app.info_dialog) return;
  InfoOutcome out;
  take_probe_result(app, out);
  // Read only after take_probe_result, which may clear the flag on a failed probe or an unusable
  // name or folder.
  const bool drawn = !app.info_dialog->confirm_without_asking;
  // A click chosen before a new name showed was not for that name: it is asked again.
  if (app.follow_info_name() && drawn) app.info_dialog->decided.reset();
  if (drawn)
    dialog_window(tr("add.info_title"), "indirme_bilgisi", 660).show([&] {
      download_info_dialog(*app.info_dialog, p, out);
    });
  // `out` lasts one frame, but the final name may come later; the choice is kept in the state
  // (true starts, false queues) and tried again each frame.
  if (out.decision != InfoDecision::None) app.info_dialog->decided = out.decision == InfoDecision::StartNow;
  if (out.cancel) {
    // Moved out before the reset, which would destroy the address still needed below. Cancel is
    // tested first and also drops a decision kept from an earlier frame.
    app::DownloadInfoState state = std::move(*app.info_dialog);
    app.info_dialog.reset();
    if (state.from_browser) count_cancelled_capture(app, state.url);
  } else if (out.zip_contents) {
    app::DownloadInfoState state = std::move(*app.info_dialog);
    app.info_dialog.reset();
    app.open_zip_window(state.url, state.headers, state.folder);
  } else if (const std::optional<bool> start = app.info_dialog->decided) {
    // Added only under the name shown, once it has come from its thread.
    if (auto dest = app.settled_info_destination()) add_from_info_dialog(app, *dest, *start);
  }
}

void delete_step(app::App& app, const Palette& p) {
  if (!app.pending_delete) return;
  DeleteOutcome out;
  dialog_window(tr("del.title"), "silme_onayi", 440).show([&] { delete_dialog(*app.pending_delete, p.err, out); });
  if (out.confirmed) {
    // Uses the copy in `out`; with neither answer the pending delete stays, tick included, for the
    // next frame.
    app.remove_downloads(out.confirmed->ids, out.confirmed->from_disk);
    app.pending_delete.reset();
  } else if (out.cancel) {
    app.pending_delete.reset();
  }
}

void capture_exception_step(app::App& app, const Palette& p) {
  if (!app.skip_prompt) return;
  SkipAnswer answer = SkipAnswer::None;
  dialog_window(tr("skip.title"), "yakalama_istisnasi", 440).show([&] {
    capture_exception_dialog(*app.skip_prompt, p.sub, p.accent, answer);
  });
  if (answer == SkipAnswer::None) return;
  // Taken out before the reset destroys it; stop_capturing still needs the host.
  std::string host = std::move(*app.skip_prompt);
  app.skip_prompt.reset();
  if (answer == SkipAnswer::StopCapturing) stop_capturing(app, host);
}

void about_step(app::App& app, const Palette& p) {
  if (!app.about_open) return;
  // One flag for two ways out: the title bar's close button and the dialog body both clear it.
  bool open = true;
  // Worked out once, the first time the window is shown.
  static const std::string system = system_text();
  dialog_window(tr("help.about"), "hakkinda", 520).close_button(&open).show([&] { about_dialog(app, system, p, open); });
  if (!open) app.about_open = false;
}

}  // namespace

void show_dialogs(app::App& app, const Palette& palette, const std::function<void()>& options_step) {
  add_url_step(app, palette);
  download_info_steps(app, palette);
  delete_step(app, palette);
  // Must follow download_info_steps, whose cancel may set skip_prompt, for the question to show in
  // the same frame.
  capture_exception_step(app, palette);
  if (options_step) options_step();
  about_step(app, palette);
}

}  // namespace kvd::ui
