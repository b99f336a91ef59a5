#pragma once
// A disk the test can see and hold up: while an FsyncHook lives, every fsync of the
// test program passes through it first, on the calling thread. For tests that a
// slow or failing flush holds up nothing it must not, and that what a record
// claims was flushed before it.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kvd::test {

// The path of an open descriptor ("" when it has none).
std::string fd_path(int fd);
// Whether the path is one of write_atomic's temporary files (".kvd-*.tmp").
bool atomic_temporary(const std::string& path);

class FsyncHook {
 public:
  // Gets the descriptor (still open) and its path before the flush; gives 0 to let
  // the flush run, or an errno to fail it with.
  using Filter = std::function<int(int fd, const std::string& path)>;
  // One hook at a time. A flush already in the filter when the hook ends still
  // finishes there: end the threads that flush first.
  explicit FsyncHook(Filter filter);
  ~FsyncHook();
  FsyncHook(const FsyncHook&) = delete;
  FsyncHook& operator=(const FsyncHook&) = delete;
};

// Where a hook's flushes wait while it is closed. Starts closed.
class FsyncGate {
 public:
  ~FsyncGate() { open(); }
  void pass();  // returns once the gate is open
  void open();
  bool waiting();             // a flush waits at the gate now
  std::size_t passed_count();  // flushes that have come to the gate so far

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool closed_ = true;
  std::size_t waiting_ = 0, came_ = 0;
};

}  // namespace kvd::test
