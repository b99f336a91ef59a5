#pragma once
// Working files beside a destination, small atomic replacements and what killed
// ones leave, and one open file that several writers share through positioned writes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <string>
#include <system_error>
#include <utility>

#include "base/fd.h"

struct stat;

namespace kvd {

using IoStatus = std::expected<void, std::error_code>;
template <class T>
using IoResult = std::expected<T, std::error_code>;

// The path's text followed directly by the suffix: "a.zip" + ".part" = "a.zip.part".
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

struct AtomicWrite {
  // Mode 0600 instead of what the umask leaves of 0666: for files that may hold
  // credentials.
  bool owner_only = false;
  // The rename is tried five times, waiting 20..320 ms after each failure, instead of once.
  bool retry_rename = true;
  // After the rename, the folder is flushed too, so the new name survives a crash.
  bool sync_folder = false;
  // Runs after the temporary file is complete, just before the rename; a failure
  // ends the write there.
  std::function<IoStatus()> before_rename;
};

// Replaces `path` with `bytes` through a temporary file beside it, flushed, and a
// replacing rename, so a reader never sees half a file. The temporary file gets a
// random name and is made new (O_CREAT|O_EXCL|O_NOFOLLOW): whatever another user
// planted in the folder is never written through. On failure the temporary file is
// removed and the target is untouched.
IoStatus write_atomic(const std::filesystem::path& path, std::string_view bytes, const AtomicWrite& how = {});

// Whether a file's name is one write_atomic gives its temporary files,
// ".kvd-<12 of a-z, 0-9>.tmp": such a file that outlived its program is what was
// left of a write that never ended.
bool is_atomic_temporary_name(std::string_view name);

// Flushes the folder's entries (names made, moved or removed in it) to the disk, so a
// rename outlives a power cut. Best effort: a file system that cannot says nothing.
void flush_folder(const std::filesystem::path& folder);

// Calls `each` with the open folder, and the name and status (of a link, the link's
// own) of every entry whose name is `wanted`; nothing when the folder cannot be read.
// Only the wanted names are looked up: a folder of many files costs one listing.
using FolderEntry = std::function<void(int folder, const char* name, const struct ::stat& status)>;
void for_each_entry(const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& wanted,
                    const FolderEntry& each);

// When the status says its file was last written, in nanoseconds since 1970.
std::int64_t written_ns(const struct ::stat& status);
// Whether the status says its file was last written before `moment`.
bool written_before(const struct ::stat& status, std::chrono::system_clock::time_point moment);

// Removes from `folder` what killed writes left: regular files of write_atomic's
// temporary name last written before `before` (a running write's file is younger
// than the program doing it). Links and folders of that name stay.
void sweep_atomic_temporaries(const std::filesystem::path& folder, std::chrono::system_clock::time_point before);

// Reads a whole small file.
IoResult<std::string> read_file(const std::filesystem::path& path);

// For descriptors we do not own (standard input and output, pipes): every byte
// written, or exactly bytes.size() read; an input that ends first is an error.
IoStatus write_all_fd(int fd, std::string_view bytes);
IoStatus read_exact_fd(int fd, std::span<char> bytes);

// An open file. Writers at different offsets need no lock.
class File {
 public:
  enum class Mode { Read, ReadWrite, CreateTruncate };
  File() = default;
  static IoResult<File> open(const std::filesystem::path& path, Mode mode);
  // A read-write file without a name in `folder` (on its disk, not in memory), gone
  // when closed: scratch space that a crash cannot leave behind.
  static IoResult<File> anonymous(const std::filesystem::path& folder);
  // Takes ownership of an open descriptor.
  static File adopt(int fd) { return File(fd); }
  ~File();
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;

  bool is_open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Writes all bytes at the offset, repeating short writes.
  IoStatus write_at(std::uint64_t offset, std::span<const unsigned char> bytes) const;
  // Appends at the file cursor.
  IoStatus write_all(std::span<const unsigned char> bytes) const;
  // Reads exactly bytes.size() bytes at the offset; a short file is an error.
  IoStatus read_exact_at(std::uint64_t offset, std::span<unsigned char> bytes) const;
  // Reads at most bytes.size() from the cursor; 0 at the end.
  IoResult<std::size_t> read_some(std::span<unsigned char> bytes) const;
  IoStatus resize(std::uint64_t size) const;
  IoStatus sync() const;
  IoResult<std::uint64_t> size() const;
  IoStatus close();

 private:
  explicit File(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// A new temporary file beside `path`, named and made as write_atomic makes its own,
// for a caller that flushes it and renames it into place itself.
IoResult<std::pair<File, std::filesystem::path>> create_temporary_beside(const std::filesystem::path& path,
                                                                         bool owner_only = false);

}  // namespace kvd
