/*
 * Draws the update window for the current update status and passes the user's choice to the app.
 * Each frame update_window_step takes one copy of the shared status, so the visibility test, the
 * body and the spinner's repaint all see the same state. The body picks its drawing function by
 * the alternative the status holds. Its buttons only set `dismissed` or fill `install`; the
 * install itself starts after the window is drawn.
 */
#include "gui/update_ui/update_window.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "base/version.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/toolkit/repaint.h"

namespace kvd::ui {
namespace {

namespace st = update::state;

constexpr float kWidth = 480;
constexpr float kNotesMaxHeight = 160;
constexpr float kSmallText = 13;
constexpr double kSpinnerFrame = 1.0 / 30;

void checking(const Palette& p) {
  spinner(p.accent);
  ImGui::SameLine();
  ImGui::TextUnformatted(tr("update.checking").c_str());
}

void latest(const Palette& p) {
  colored_text(p.ok, "✔ " + tr("update.latest"));
  colored_text(p.sub, std::string("v") + VERSION);
}

void downloading(const st::Downloading& d) {
  ImGui::TextUnformatted((tr("update.downloading") + " v" + d.manifest.version).c_str());
  // A total of 0 is taken as 1 to avoid dividing by zero, and the share is capped at 1: 50 of 200
  // gives 0.25, 5 of 0 gives 1.
  const float share =
      std::min(1.0f, static_cast<float>(d.done) / static_cast<float>(std::max<std::size_t>(d.total, 1)));
  ImGui::ProgressBar(share, ImVec2(kWidth, 8), "");
}

void failed(const st::Failed& f, const Palette& p) {
  colored_text(p.err, tr("update.failed"));
  TextSize size(kSmallText);
  colored_text(p.sub, f.text);
}

void ready(const st::Ready& r, const Palette& p, bool jobs_running, bool& dismissed,
           std::optional<update::UpdateInstall>& install) {
  {
    // The braces end this text size before the notes are measured, since CalcTextSize uses the
    // font in force.
    TextSize size(15, true);
    ImGui::TextWrapped("%s", (tr("update.ready") + "  v" + VERSION + " → v" + r.manifest.version).c_str());
  }
  if (!r.manifest.notes.empty()) {
    dialog_space(4);
    // Height of the notes wrapped at the window's width, plus the padding twice. Short notes get
    // just this room; longer ones stop at kNotesMaxHeight and scroll inside the child.
    const float height = ImGui::CalcTextSize(r.manifest.notes.c_str(), nullptr, false, kWidth).y +
                         ImGui::GetStyle().WindowPadding.y * 2;
    ImGui::BeginChild("##notes", ImVec2(kWidth, std::min(height, kNotesMaxHeight)));
    // The notes go in as an argument, not as the format, so a '%' in them is printed as it is.
    ImGui::TextWrapped("%s", r.manifest.notes.c_str());
    ImGui::EndChild();
  }
  // Running jobs only add a note; the restart button is offered either way.
  if (jobs_running) {
    TextSize size(kSmallText);
    colored_text(p.warn, tr("update.jobs_note"));
  }
  FooterRow row;
  if (row.accent(true, tr("update.restart"), p.accent)) install = update::UpdateInstall{r.manifest, r.staging};
  if (row.secondary(true, tr("update.later"))) dismissed = true;
}

}  // namespace

bool update_window_visible(const update::UpdateStatus& status, bool wanted, bool dismissed) {
  // Idle has nothing to show even when the window is wanted. A failed check nobody asked for stays
  // hidden too, as only Ready passes without `wanted`.
  if (dismissed || std::holds_alternative<st::Idle>(status)) return false;
  return std::holds_alternative<st::Ready>(status) || wanted;
}

void update_window(const update::UpdateStatus& status, const Palette& palette, bool jobs_running, bool& dismissed,
                   std::optional<update::UpdateInstall>& install) {
  DialogBody body(kWidth);
  // The status holds one alternative at a time, so at most one of these draws; Idle leaves the
  // body empty.
  if (std::holds_alternative<st::Checking>(status)) checking(palette);
  if (std::holds_alternative<st::Latest>(status)) latest(palette);
  if (const auto* d = std::get_if<st::Downloading>(&status)) downloading(*d);
  if (const auto* f = std::get_if<st::Failed>(&status)) failed(*f, palette);
  if (const auto* r = std::get_if<st::Ready>(&status)) ready(*r, palette, jobs_running, dismissed, install);
}

void update_window_step(app::App& app, const Palette& palette) {
  const update::UpdateStatus status = app.update_status->copy();
  // Returning here also skips the repaint request at the end, so a hidden window does not keep
  // frames coming for its spinner.
  if (!update_window_visible(status, app.update_window_wanted, app.update_window_dismissed)) return;
  bool open = true;
  std::optional<update::UpdateInstall> install;
  dialog_window(tr("update.title"), "guncelleme", kWidth).close_button(&open).show([&] {
    update_window(status, palette, !app.running.empty(), app.update_window_dismissed, install);
  });
  // The close button ends in the same flag as "Later", which the visibility test reads in the next
  // frame.
  if (!open) app.update_window_dismissed = true;
  if (install) app.install_update(*install);
  // The spinner turns while the check works; its status changes repaint by themselves.
  if (update::StatusSlot::busy(status)) repaint().request_after(kSpinnerFrame);
}

}  // namespace kvd::ui
