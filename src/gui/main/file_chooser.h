#pragma once
// The desktop's file chooser for the core's list files: the desktop portal's
// FileChooser over D-Bus, else zenity, on a one-shot thread of its own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/services.h"

namespace kvd {

// zenity's command line for a choice (tests run it against a stand-in).
std::vector<std::string> zenity_arguments(const app::FileChoice& choice);

// Blocks until the user has chosen or cancelled; none without any chooser.
std::optional<std::filesystem::path> choose_file_now(const app::FileChoice& choice);

// choose_file_now on a detached thread; `chosen` runs there, then `after`.
void choose_file_on_thread(app::FileChoice choice, app::FileChosen chosen, std::function<void()> after);

}  // namespace kvd
