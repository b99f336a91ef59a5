/*
 * Settles which process serves a data folder. Each round first offers the command line over the
 * control channel, then tries a file lock; rounds repeat about every 100 ms until one succeeds or
 * the deadline passes. Only the reply to "show" decides whether the hand-off counts, so replies to
 * the later requests are ignored.
 */
#include "gui/main/instance.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "ipc/client.h"

namespace kvd::startup {

namespace {

constexpr const char* kLockFile = "program.lock";

bool send(Request r, const std::filesystem::path& data) {
  auto reply = ipc_request(std::move(r), data);
  return reply && reply->ok;
}

}  // namespace

bool forward_to_running_instance(Args args, const std::filesystem::path& data,
                                 const std::function<std::optional<std::string>()>& clipboard) {
  Request show;
  show.cmd = "show";
  // Goes first as the probe: when it fails, no address has been sent yet and the caller can try
  // again.
  if (!send(show, data)) return false;
  // The running program judges the addresses; ours only carries them.
  for (auto& url : switch_values(args, "--indir")) {
    Request add;
    add.cmd = "add";
    add.url = std::move(url);
    (void)send(std::move(add), data);
  }
  for (auto& r : args_to_requests(args, clipboard)) (void)send(std::move(r), data);
  return true;
}

std::optional<DataFolderLock> DataFolderLock::try_acquire(const std::filesystem::path& data) {
  int fd = ::open((data / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  UniqueFd file(fd);
  int r;
  // LOCK_NB makes a held lock fail at once instead of blocking; only an interrupting signal
  // repeats the call.
  do r = ::flock(file.get(), LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) return std::nullopt;
  return DataFolderLock(std::move(file));
}

InstanceOutcome settle_instance(Args args, const std::filesystem::path& data,
                                const std::function<std::optional<std::string>()>& clipboard,
                                std::chrono::milliseconds patience) {
  InstanceOutcome out;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (forward_to_running_instance(args, data, clipboard)) {
      out.forwarded = true;
      return out;
    }
    out.lock = DataFolderLock::try_acquire(data);
    // Checked after both attempts, so even zero patience gets one try at each.
    if (out.lock || std::chrono::steady_clock::now() >= deadline) return out;
    // The holder opens its channel once its data is loaded.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace kvd::startup
