// The delete confirmation and the capture-exception question, with what their
// answers do.
#include <imgui.h>

#include "base/text.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/dialogs/dialogs.h"
#include "gui/i18n/i18n.h"
#include "gui/store/web.h"
#include "gui/toolkit/buttons.h"

namespace kvd::ui {
namespace {

// Draws two questions and hands their answers back as values, then holds the two actions on the
// capture side. These form a loop: count_cancelled_capture puts a host into app.skip_prompt,
// capture_exception_dialog asks about it, and stop_capturing adds it to skip_sites. The counting
// reads that same list first, so a host added there is not asked about again.
constexpr float kQuestionText = 16;

void question(const std::string& text) {
  TextSize size(kQuestionText);
  ImGui::TextUnformatted(text.c_str());  // the body wraps it
}

void delete_dialog_buttons(const app::PendingDelete& state, Color err, DeleteOutcome& out) {
  FooterRow row;
  if (row.secondary(true, tr("add.cancel")) || escape_in_focused_dialog()) {
    out.cancel = true;
    return;
  }
  // Copies the ids and the from_disk tick as they stand after this frame's check box, which is
  // drawn before the buttons.
  if (row.accent(true, tr("del.yes"), err)) out.confirmed = state;
}

void capture_exception_buttons(Color accent, SkipAnswer& answer) {
  FooterRow row;
  if (row.secondary(true, tr("skip.no")) || escape_in_focused_dialog()) {
    answer = SkipAnswer::KeepCapturing;
    return;
  }
  if (row.accent(true, tr("skip.yes"), accent)) answer = SkipAnswer::StopCapturing;
}

// skip_sites split at white space, commas and semicolons; dots in front do not count.
bool excluded_by_skip_sites(std::string_view skip_sites, std::string_view host) {
  std::size_t i = 0;
  while (i < skip_sites.size()) {
    std::size_t j = skip_sites.find_first_of("\t\n\r ,;", i);
    if (j == std::string_view::npos) j = skip_sites.size();
    std::string_view piece = trim_unicode_space(skip_sites.substr(i, j - i));
    while (piece.starts_with('.')) piece.remove_prefix(1);
    if (!piece.empty() && store::host_matches_pattern(piece, host)) return true;
    // Steps over the separator. ".a.com, b.org" gives "a.com", an empty piece that is skipped,
    // then "b.org"; there j is the size, 13, so i becomes 14 and the loop ends.
    i = j + 1;
  }
  return false;
}

}  // namespace

void delete_dialog(app::PendingDelete& state, Color err, DeleteOutcome& out) {
  DialogBody body(440);
  question(tr_with_u64("del.question", state.ids.size()));
  dialog_space(2);
  check_box(tr("del.from_disk").c_str(), &state.from_disk);
  delete_dialog_buttons(state, err, out);
}

void capture_exception_dialog(const std::string& host, Color sub, Color accent, SkipAnswer& answer) {
  DialogBody body(440);
  question(tr_with_display("skip.question", host));
  dialog_space(2);
  colored_text(sub, tr("skip.hint"));
  capture_exception_buttons(accent, answer);
}

void count_cancelled_capture(app::App& app, std::string_view url) {
  const std::string host = store::url_host(url);
  if (host.empty() || excluded_by_skip_sites(app.settings.skip_sites, host)) return;
  // A new host starts at 0, so the first cancel makes 1 and returns and the second makes 2 and
  // asks.
  if (++app.capture_cancel_counts[host] < 2) return;
  // The count starts over, so after "keep capturing" it takes two more cancels to ask again.
  app.capture_cancel_counts.erase(host);
  app.skip_prompt = host;
}

void stop_capturing(app::App& app, const std::string& host) {
  // `kept` is a view into the very string assigned below; the joined text is built in full before
  // it replaces that string.
  std::string_view kept = trim_end_unicode_space(app.settings.skip_sites);
  app.settings.skip_sites = kept.empty() ? host : std::string(kept) + "\n" + host;
  app.save_settings();
}

}  // namespace kvd::ui
