#pragma once
// One windowed program per data folder: a later start hands its command line to
// the running one over the control channel; a lock on a file in the data folder
// keeps two programs off the same data files even when the channel is down.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/fd.h"
#include "gui/main/command_line.h"

namespace kvd::startup {

// "show", then "add" for each "--indir" address, then the request of the
// file-manager switches. True when the running program took "show".
bool forward_to_running_instance(Args args, const std::filesystem::path& data,
                                 const std::function<std::optional<std::string>()>& clipboard);

// Held for the life of the program; the descriptor is close-on-exec, so no
// program we start keeps the folder locked after we end.
class DataFolderLock {
 public:
  // Nothing while another process holds the lock (or the file cannot be made).
  static std::optional<DataFolderLock> try_acquire(const std::filesystem::path& data);

 private:
  explicit DataFolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// What start-up does about another program on the same data folder.
struct InstanceOutcome {
  bool forwarded = false;                // the running program took the command line
  std::optional<DataFolderLock> lock;    // we are the first instance
};

// Forwards, else takes the lock; while another process holds the lock without
// answering (it is still starting, or its channel is down), tries both again
// until `patience` has passed, then gives up with neither.
InstanceOutcome settle_instance(Args args, const std::filesystem::path& data,
                                const std::function<std::optional<std::string>()>& clipboard,
                                std::chrono::milliseconds patience = std::chrono::seconds(15));

}  // namespace kvd::startup
