#pragma once
// The dialogs of the main window, drawn once a frame in a fixed order over the
// application's state; each dialog's outcome is applied right after it is drawn,
// so a dialog opened by an earlier one shows in the same frame. None is modal.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// Draws the open dialogs and applies what the user chose in them. The Options
// window is built above this folder: `options_step` draws it in its place, after
// the capture question and before About.
void show_dialogs(app::App& app, const Palette& palette, const std::function<void()>& options_step = {});

// ---- the bodies, each drawn inside its dialog_window

struct AddUrlOutcome {
  bool close = false;
  std::optional<std::string> accepted;  // trimmed, a valid address
};
void add_url_dialog(app::AddUrlState& state, Color accent, Color err, AddUrlOutcome& out);

enum class InfoDecision : std::uint8_t { None, Later, StartNow };
struct InfoOutcome {
  bool cancel = false;
  InfoDecision decision = InfoDecision::None;
  bool zip_contents = false;
};
void download_info_dialog(app::DownloadInfoState& state, const Palette& palette, InfoOutcome& out);
// The probe's answer, once it has come, fills the dialog in; in automatic mode
// it also decides to start.
void take_probe_result(app::App& app, InfoOutcome& out);
// The name a new download gets from the sender's page title, the probe's name and
// the sender's proposed name.
std::string info_file_name(std::string_view title, std::string_view probe_name, std::string_view hint);

struct DeleteOutcome {
  bool cancel = false;
  std::optional<app::PendingDelete> confirmed;
};
void delete_dialog(app::PendingDelete& state, Color err, DeleteOutcome& out);

enum class SkipAnswer : std::uint8_t { None, KeepCapturing, StopCapturing };
void capture_exception_dialog(const std::string& host, Color sub, Color accent, SkipAnswer& answer);

// The About window; `open` cleared by its Close button.
void about_dialog(app::App& app, const std::string& system, const Palette& palette, bool& open);
inline constexpr std::string_view kWebsite = "https://marlune.app/";
// The operating system and the processor the program was built for.
std::string system_text();
// The lines "Copy version info" puts on the clipboard.
std::string version_info(const std::string& system);
// The website's privacy page; a fragment for every language but Turkish.
std::string privacy_address(std::string_view language);
// The licence notices beside the program, in its docs folder or in the installed
// documentation folder; else the docs folder's (unchecked).
std::filesystem::path notices_file(const std::filesystem::path& program_folder);
// Through the desktop's opener (xdg-open), never a shell.
void open_address(app::App& app, const std::string& address);

// ---- what the outcomes do to the core

// A cancelled information dialog of a captured download: counted per host; the
// second one asks whether to stop capturing the host. Hosts that skip_sites
// already excludes are not counted.
void count_cancelled_capture(app::App& app, std::string_view url);
// The host appended to skip_sites on a line of its own, then the settings saved.
void stop_capturing(app::App& app, const std::string& host);

}  // namespace kvd::ui
