#pragma once
// What the user asks for while a frame is drawn. The widgets only read the
// download list; they push these values, and run_ui_actions carries them out
// against the core after the frame, in push order. No screen is needed for it.
#include <cstdint>
#include <variant>
#include <vector>

#include "gui/app/window_states.h"

namespace kvd::app {
class App;
}

namespace kvd::ui {

using Ids = std::vector<std::uint64_t>;

namespace act {
struct Start { Ids ids; };
struct Stop { Ids ids; };
struct StopAll {};
struct Redownload { Ids ids; };
struct Remove { Ids ids; };
struct DeleteCompleted {};
struct OpenFile { std::uint64_t id = 0; };
struct OpenFolder { std::uint64_t id = 0; };
struct CopyUrl { std::uint64_t id = 0; };
struct AddToQueue { Ids ids; std::uint32_t queue = 0; };
struct StartQueue { std::uint32_t queue = 0; };
struct StopQueue { std::uint32_t queue = 0; };
struct AddUrl {};
struct OpenDownloadWindow { std::uint64_t id = 0; };
struct ToggleSync { Ids ids; };
struct Relink { std::uint64_t id = 0; };
using app::BulkMode;
struct OpenBulk { BulkMode mode = BulkMode::Grabber; };
struct ExportList {};
struct ImportList {};
struct Exit {};
}  // namespace act

using UiAction = std::variant<act::Start, act::Stop, act::StopAll, act::Redownload, act::Remove, act::DeleteCompleted,
                              act::OpenFile, act::OpenFolder, act::CopyUrl, act::AddToQueue, act::StartQueue,
                              act::StopQueue, act::AddUrl, act::OpenDownloadWindow, act::ToggleSync, act::Relink,
                              act::OpenBulk, act::ExportList, act::ImportList, act::Exit>;
using Actions = std::vector<UiAction>;

// Carries the actions out in list order; ids not in the list are skipped.
void run_ui_actions(app::App& app, Actions actions);

}  // namespace kvd::ui
