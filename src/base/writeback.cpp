#include "base/writeback.h"

#include <fcntl.h>

#include <condition_variable>
#include <mutex>

namespace kvd {

Writeback::Writeback(int fd, std::chrono::milliseconds period)
    : thread_([fd, period](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // Dirty pages only: what is clean or already on its way costs a look-up.
        while (true) {
          wake.wait_for(lock, stop, period, [] { return false; });
          if (stop.stop_requested()) return;
          (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
      }) {}

Writeback::~Writeback() {
  thread_.request_stop();
  thread_.join();
}

}  // namespace kvd
