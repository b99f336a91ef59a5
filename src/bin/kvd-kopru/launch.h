#pragma once
// Getting a request to the windowed program, starting it when it is not running.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ipc/protocol.h"

namespace kvd::kopru {

// The windowed program's file name beside the bridge.
inline constexpr std::string_view PROGRAM_NAME = "MarluneDownloadManager";

struct LaunchPlan {
  std::optional<std::filesystem::path> program;  // none when the bridge's own path is unknown
  std::filesystem::path data_dir;
  std::chrono::milliseconds budget{15000};
  std::chrono::milliseconds pause{300};
};

// The windowed program beside this executable, and the data folder.
LaunchPlan default_plan();

// Success when the windowed program accepted the request; its refusal text, or
// err.app_start or err.app_no_answer. The program is started only when no channel is
// there at all, so a busy program never gets a twin on the same data files.
Status send_or_launch(Request request);
Status send_or_launch(Request request, const LaunchPlan& plan);

// Starts `program` without arguments in a session of its own, stdio on /dev/null,
// none of our descriptors; it is not our child. False when it could not be run.
bool start_detached(const std::filesystem::path& program);

}  // namespace kvd::kopru
