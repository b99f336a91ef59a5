#pragma once
// The crash-report consent window and the feedback window: their bodies, and the
// once-a-frame steps that show them and carry out what their buttons ask.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/app/app.h"
#include "gui/crash/report.h"
#include "gui/geribildirim/feedback.h"
#include "gui/theme/color.h"

namespace kvd::ui {

inline constexpr float kCrashWidth = 540, kFeedbackWidth = 560;

// What the consent window's body sees of the core.
struct CrashDialogView {
  Color sub;
  Color accent;
  bool& auto_send;
  const std::vector<crash::ListedReport>& pending;
  std::string& note;
  bool& dont_send;  // set by the button pressed in this frame
  bool& send;
  bool& policy;  // the privacy link was clicked
};
void crash_dialog(const CrashDialogView& view);
// The pending reports in their pretty form, one empty line apart.
std::string crash_details(const std::vector<crash::ListedReport>& pending);
// crash_details in a read-only box.
void crash_details_text(const std::vector<crash::ListedReport>& pending);
// The upload's notice, the window while reports wait for the user, and its buttons.
void crash_window_step(app::App& app, const Palette& palette);

enum class FeedbackAnswer : std::uint8_t { None = 0, Send = 1, Cancel = 2 };
// The form's body; `data` is where the preview reads the error log.
void feedback_window(const Palette& palette, geribildirim::FeedbackForm& form, geribildirim::SendState state,
                     const std::filesystem::path& data, FeedbackAnswer& answer);
// While a form is open: closes it after a successful send (with a notice), draws
// it, and closes or sends it as its buttons ask.
void feedback_step(app::App& app, const Palette& palette);

}  // namespace kvd::ui
