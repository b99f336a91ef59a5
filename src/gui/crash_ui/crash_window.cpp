// The consent window of crash reports found at start-up.
#include <imgui.h>

#include <algorithm>
#include <imgui_stdlib.h>

#include "gui/crash_ui/crash_ui.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/dialogs/dialogs.h"
#include "gui/i18n/i18n.h"
#include "gui/toolkit/buttons.h"

namespace kvd::ui {

std::string crash_details(const std::vector<crash::ListedReport>& pending) {
  std::string text;
  for (const auto& [path, report] : pending) {
    // Written only between reports, so the text neither starts nor ends with blank lines.
    if (!text.empty()) text += "\n\n";
    text += crash::report_to_pretty_json(report);
  }
  return text;
}

void crash_details_text(const std::vector<crash::ListedReport>& pending) {
  std::string text = crash_details(pending);
  TextSize mono(kDialogMonoText);
  const float rows = ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2;
  // With 20-pixel lines and 3-pixel padding the box is 86 high and this area 90, so nothing
  // scrolls; with a larger font the area stops at 180 and the box scrolls inside it.
  ImGui::BeginChild("##crash_details_scroll", ImVec2(0, std::min(180.0f, rows + 4)), false);
  ImGui::InputTextMultiline("##crash_details", &text, ImVec2(-1, rows), ImGuiInputTextFlags_ReadOnly);
  ImGui::EndChild();
}

void crash_dialog(const CrashDialogView& v) {
  DialogBody body(kCrashWidth);
  {
    TextSize size(15.5f);
    // Passed through "%s" so that a percent sign in a translation isn't read as a format.
    ImGui::TextWrapped("%s", tr("crash.body").c_str());
  }
  {
    TextSize size(13.0f);
    colored_text(v.sub, tr("crash.privacy"));
    if (link_text(tr("crash.policy"))) v.policy = true;
  }
  dialog_space(6);
  ImGui::TextUnformatted(tr("crash.note").c_str());
  ImGui::InputTextMultiline("##crash_note", &v.note,
                            ImVec2(-1, ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2));
  dialog_space(4);
  // The JSON is built anew in each frame, but only while this section is open.
  if (ImGui::CollapsingHeader(tr("crash.details").c_str())) crash_details_text(v.pending);
  // Bound straight to the setting, so a tick changes it at once, whichever button is pressed
  // later.
  check_box(tr("crash.always").c_str(), &v.auto_send);
  FooterRow row;
  if (row.secondary(true, tr("crash.dont"))) v.dont_send = true;
  if (row.accent(true, tr("crash.send"), v.accent)) v.send = true;
}

void crash_window_step(app::App& app, const Palette& palette) {
  // Comes before the visibility test, so an upload's result is collected even when the window is
  // closed.
  app.take_crash_upload_result(app.clock().frame_seconds());
  if (!app.show_crash_dialog) return;
  // The body only sets these flags. They are acted on after the window is drawn, because the body
  // holds references to the pending list and the note, which must not change under it.
  bool send = false, dont_send = false, policy = false;
  dialog_window(tr("crash.title"), "hata_raporu", kCrashWidth).show([&] {
    crash_dialog({palette.sub, palette.accent, app.settings.crash_auto_send, app.crash_pending, app.crash_note,
                  dont_send, send, policy});
  });
  if (policy) open_address(app, privacy_address(current_language()));
  if (send)
    app.send_crash_reports();
  else if (dont_send)
    app.discard_crash_reports();
}

}  // namespace kvd::ui
