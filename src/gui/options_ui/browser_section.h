#pragma once
// The General page's browser section: for which browsers the bridge is installed,
// installing and removing it, the Firefox add-on and the unpacked extension. The
// files are measured, written and removed on threads of their own; the page shows
// what they found from the frame after.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/browser/user_folders.h"
#include "gui/options_ui/pages.h"

namespace kvd::ui {

// Where the desktop integration lives: the user's folders (with the program's
// data folder), the program file with its folder, the bridge beside it, and the
// PATH searched for Firefox.
struct IntegrationPaths {
  browser::UserFolders folders;
  std::filesystem::path program;
  std::filesystem::path program_dir;
  std::filesystem::path bridge;
  std::string path_env;
};

// The running program's; tests point them at a private tree (none: back to those).
IntegrationPaths integration_paths(const app::App& app);
void set_integration_paths(std::optional<IntegrationPaths> paths);

// One state per browser, in install order.
std::vector<app::BrowserState> measure_browsers(const IntegrationPaths& paths);

// The first Firefox program on the PATH: "firefox", else "firefox-esr", folder by folder.
std::optional<std::filesystem::path> find_firefox(std::string_view path_env);

// Starts `work` on a thread of its own; the step it gives back runs on the drawing
// thread when the General page next takes its results. A step gives true when it
// changed the settings.
using PageStep = std::function<bool(app::App&)>;
void run_off_thread(app::App& app, std::function<PageStep()> work);
// The steps that came back since the last frame, in the order they came.
bool take_page_steps(app::App& app);

void browser_section(PageContext& c);

}  // namespace kvd::ui
