// The bodies of the countdown, queue-rename and refresh-address windows.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/toolkit/text_line.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/repaint.h"
#include "gui/zip_ui/small_windows.h"

namespace kvd::ui {
namespace {

constexpr float kCountdownWidth = 440, kRenameWidth = 400, kRelinkWidth = 560;
constexpr double kCountdownSeconds = 60;

// A single-line field as wide as the body; true when Enter was pressed in it.
bool wide_field(const char* id, const char* hint, std::string& text) {
  // To ImGui a width of -FLT_MIN means up to the right edge.
  return text_field(id, text, -FLT_MIN, hint, ImVec2(8, 6), ImGuiInputTextFlags_EnterReturnsTrue);
}

// The switch has no default, so a compiler can point out an EndAction added later; Nothing leaves
// it for the return below.
const char* end_action_key(store::EndAction action) {
  switch (action) {
    case store::EndAction::Exit: return "end.exit";
    case store::EndAction::Sleep: return "end.sleep";
    case store::EndAction::Hibernate: return "end.hibernate";
    case store::EndAction::Shutdown: return "end.shutdown";
    case store::EndAction::Nothing: break;
  }
  return "end.nothing";
}

}  // namespace

// Rounded up, so 0.2 seconds left still reads 1, and 0 appears only once the time is over.
std::uint64_t countdown_seconds(double remaining) {
  return remaining > 0 ? static_cast<std::uint64_t>(std::ceil(remaining)) : 0;
}

// Draws the body and reports the buttons. The flags are only ever set, never cleared, so the
// caller starts them as false in each frame.
void queue_end_countdown(double remaining, bool& cancel, bool& now, Color accent) {
  DialogBody body(kCountdownWidth);
  {
    TextSize size(16);
    // The text goes through "%s" so that a percent sign in a translation is not taken as a format.
    ImGui::TextWrapped("%s", tr_with_u64("end.countdown", countdown_seconds(remaining)).c_str());
  }
  // With 15 seconds left the share is 0.25; more than 60 seconds shows a full bar.
  const float share = static_cast<float>(std::clamp(remaining / kCountdownSeconds, 0.0, 1.0));
  ImGui::ProgressBar(share, ImVec2(kCountdownWidth, 8), "");
  FooterRow row;
  if (row.secondary(true, tr("add.cancel"))) cancel = true;
  if (row.accent(true, tr("end.now"), accent)) now = true;
}

void queue_rename_window(std::string& name, bool& ok, bool& cancel, Color accent) {
  DialogBody body(kRenameWidth);
  // The field takes the keyboard as the window opens; later the user may take it elsewhere.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  const bool enter = wide_field("##queue_name", "", name);
  FooterRow row;
  if (row.secondary(true, tr("add.cancel"))) cancel = true;
  // The button is drawn by the call on the left of ||. With enter first, the short circuit would
  // leave the button out of the frame in which Enter is pressed.
  if (row.accent(true, tr("add.ok"), accent) || enter) ok = true;
}

void relink_window(std::string_view file_name, Color sub, Color accent, Color err, std::string& url,
                   const std::string& error, bool& cancel, bool& apply) {
  DialogBody body(kRelinkWidth);
  {
    TextSize size(kDialogBodyText, true);
    ellipsized_text(current_look().palette.text, file_name);
  }
  {
    TextSize size(13);
    colored_text(sub, tr("relink.hint"));
  }
  const bool enter = wide_field("##relink_url", "https://", url);
  if (!error.empty()) colored_text(err, error);
  FooterRow row;
  if (row.secondary(true, tr("add.cancel"))) cancel = true;
  if (row.accent(true, tr("relink.apply"), accent) || enter) apply = true;
}

// One frame of the window, open for as long as app.relink holds a state. The row is looked up anew
// each time, as it may have been removed since the last frame. `s` refers into app.relink, so
// nothing may use it after a reset.
void relink_step(app::App& app, const Palette& palette) {
  if (!app.relink) return;
  app::RelinkState& s = *app.relink;
  const store::Item* row = app.find(s.id);
  if (!row) {
    app.relink.reset();  // the row went meanwhile
    return;
  }
  const std::string file = row->dest.filename().string();
  bool open = true, cancel = false, apply = false;
  dialog_window(tr("relink.title"), "adres_yenile", kRelinkWidth).close_button(&open).show([&] {
    relink_window(file, palette.sub, palette.accent, palette.err, s.url, s.error, cancel, apply);
  });
  // Closing or cancelling wins over an apply from the same frame.
  if (!open || cancel) {
    app.relink.reset();
    return;
  }
  if (!apply) return;
  // An error keeps the window open with the typed address, so the user can correct it and try
  // again.
  if (auto error = relink_download(app, s.id, s.url)) {
    s.error = std::move(*error);  // replaced, never appended
    return;
  }
  app.relink.reset();
}

void countdown_step(app::App& app, const Palette& palette) {
  if (!app.end_countdown) return;
  // Copied out, because the reset below destroys the state before run_end_action needs the action.
  const store::EndAction action = app.end_countdown->action;
  const double remaining = std::max(app.end_countdown->deadline - app.clock().frame_seconds(), 0.0);
  bool cancel = false, now = false;
  dialog_window(tr(end_action_key(action)), "kuyruk_bitti", kCountdownWidth).show([&] {
    queue_end_countdown(remaining, cancel, now, palette.accent);
  });
  // Cancel wins over a deadline that runs out in the same frame.
  if (cancel) {
    app.end_countdown.reset();
    return;
  }
  if (now || remaining <= 0) {
    // Cleared before the action runs, so the same countdown cannot set it off again in a later
    // frame.
    app.end_countdown.reset();
    app.run_end_action(action);
    return;
  }
  // Asks for another frame in a quarter of a second, so the number, the bar and the deadline check
  // move on without any input.
  repaint().request_after(0.25);
}

void queue_rename_step(app::App& app, const Palette& palette) {
  if (!app.queue_rename) return;
  app::QueueRename& s = *app.queue_rename;
  bool ok = false, cancel = false;
  dialog_window(tr("queue.rename"), "kuyruk_ad", kRenameWidth).show([&] {
    queue_rename_window(s.name, ok, cancel, palette.accent);
  });
  // Renamed before the reset, since `s` lives inside app.queue_rename. If OK and Cancel fall in
  // one frame, the rename still happens.
  if (ok) rename_queue(app, s.id, s.name);
  if (ok || cancel) app.queue_rename.reset();
}

}  // namespace kvd::ui
