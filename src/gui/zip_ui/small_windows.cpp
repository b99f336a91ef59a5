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
#include "gui/zip_ui/small_windows.h"

namespace kvd::ui {
namespace {

constexpr float kCountdownWidth = 440, kRenameWidth = 400, kRelinkWidth = 560;
constexpr double kCountdownSeconds = 60;

// A single-line field as wide as the body; true when Enter was pressed in it.
bool wide_field(const char* id, const char* hint, std::string& text) {
  return text_field(id, text, -FLT_MIN, hint, ImVec2(8, 6), ImGuiInputTextFlags_EnterReturnsTrue);
}

}  // namespace

void queue_end_countdown(double remaining, bool& cancel, bool& now, Color accent) {
  DialogBody body(kCountdownWidth);
  {
    TextSize size(16);
    const auto seconds = static_cast<std::uint64_t>(std::ceil(std::max(remaining, 0.0)));
    ImGui::TextWrapped("%s", tr_with_u64("end.countdown", seconds).c_str());
  }
  const float share = static_cast<float>(std::clamp(remaining / kCountdownSeconds, 0.0, 1.0));
  ImGui::ProgressBar(share, ImVec2(kCountdownWidth, 8), "");
  FooterRow row;
  if (row.secondary(true, tr("add.cancel"))) cancel = true;
  if (row.accent(true, tr("end.now"), accent)) now = true;
}

void queue_rename_window(std::string& name, bool& ok, bool& cancel, Color accent) {
  DialogBody body(kRenameWidth);
  // The field keeps the keyboard while the window is open; a button click takes it only while held.
  if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
  const bool enter = wide_field("##queue_name", "", name);
  FooterRow row;
  if (row.secondary(true, tr("add.cancel"))) cancel = true;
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

}  // namespace kvd::ui
