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

// What a chooser gave: the path, or none when the user cancelled.
using ChooserAnswer = std::optional<std::filesystem::path>;

// Blocks until the user has chosen or cancelled; nothing at all when the session
// has no chooser (no portal and no zenity).
std::optional<ChooserAnswer> choose_file_now(const app::FileChoice& choice);

// choose_file_now on a detached thread; `chosen` (or `no_chooser`) runs there, then `after`.
void choose_file_on_thread(app::FileChoice choice, app::FileChosen chosen, std::function<void()> no_chooser,
                           std::function<void()> after);

}  // namespace kvd
