#pragma once
// Writeback of a file being written, started while it is written.
#include <chrono>
#include <cstdint>
#include <thread>

namespace kvd {

// Starts the kernel's writeback of the file's dirty pages from `offset` on, `length`
// bytes (0: to the end). Only writing starts: nobody waits for the disk here.
void start_writeback(int fd, std::uint64_t offset = 0, std::uint64_t length = 0);

// Starts the kernel's writeback of a file being written, every `period`, on a
// thread of its own. Left alone, a large download is still all in the page cache
// when it ends, and the flush then runs beside the whole-file check. Only writing
// starts: nobody waits for the disk here, and the final sync still reports errors.
class Writeback {
 public:
  static constexpr std::chrono::milliseconds kPeriod{300};
  // The descriptor must stay open while this lives.
  explicit Writeback(int fd, std::chrono::milliseconds period = kPeriod);
  ~Writeback();
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace kvd
