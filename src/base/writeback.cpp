#include "base/writeback.h"

#include <fcntl.h>

#include <condition_variable>
#include <mutex>

namespace kvd {

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

Writeback::Writeback(int fd, std::chrono::milliseconds period)
    : thread_([fd, period](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // Dirty pages only: what is clean or already on its way costs a look-up.
        while (true) {
          wake.wait_for(lock, stop, period, [] { return false; });
          if (stop.stop_requested()) return;
          start_writeback(fd);
        }
      }) {}

Writeback::~Writeback() {
  thread_.request_stop();
  thread_.join();
}

}  // namespace kvd
