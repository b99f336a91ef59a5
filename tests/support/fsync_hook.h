#pragma once
// A disk the test can see and hold up: while an FsyncHook lives, every fsync of the
// test program passes through it first, on the calling thread. For tests that a
// slow or failing flush holds up nothing it must not, and that what a record
// claims was flushed before it.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// A file by its inode and birth time: a deleted file's inode number may come back
// for the next file made.
struct FileId {
  std::uint64_t dev = 0, ino = 0;
  std::int64_t born_s = 0;
  std::uint32_t born_ns = 0;
  bool folder = false;
  friend bool operator==(const FileId&, const FileId&) = default;
};
// Of what `path` names (a link itself, not what it points to).
std::optional<FileId> file_id(const std::filesystem::path& path);

// While it lives, notes each fsync of the test program: what it flushed and which
// names the watched folder held at that moment. For tests that a file was on the
// disk before its name went into place, and that its name was after.
class FlushRecord {
 public:
  struct Flush {
    FileId file;
    std::set<std::string> names;  // the watched folder's entries at the call
  };
  explicit FlushRecord(std::filesystem::path watched);
  // Stops noting; the flushes in the order they came.
  std::vector<Flush> take();
  // Those of `flushes` that flushed what is now at `path`.
  static std::vector<const Flush*> of(const std::vector<Flush>& flushes, const std::filesystem::path& path);

 private:
  void note(int fd);
  std::filesystem::path watched_;
  std::mutex m_;
  bool on_ = true;
  std::vector<Flush> flushes_;
  FsyncHook hook_;
};

}  // namespace kvd::test
