#pragma once
// Working files beside a destination, small atomic replacements, and one open
// file that several writers share through positioned writes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <string>
#include <system_error>
#include <utility>

namespace kvd {

using IoStatus = std::expected<void, std::error_code>;
template <class T>
using IoResult = std::expected<T, std::error_code>;

// The path's text followed directly by the suffix: "a.zip" + ".part" = "a.zip.part".
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Replaces `path` with `bytes` through "<path>.tmp" and a replacing rename, so a
// reader never sees half a file. The rename is tried five times (20..320 ms
// apart); on failure the temporary file is removed and the target is untouched.
IoStatus write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole small file.
IoResult<std::string> read_file(const std::filesystem::path& path);

// For descriptors we do not own (standard input and output, pipes): every byte
// written, or exactly bytes.size() read; an input that ends first is an error.
IoStatus write_all_fd(int fd, std::string_view bytes);
IoStatus read_exact_fd(int fd, std::span<char> bytes);

// An owned file descriptor. Writers at different offsets need no lock.
class File {
 public:
  enum class Mode { Read, ReadWrite, CreateTruncate };
  File() = default;
  static IoResult<File> open(const std::filesystem::path& path, Mode mode);
  // A read-write file without a name in `folder` (on its disk, not in memory), gone
  // when closed: scratch space that a crash cannot leave behind.
  static IoResult<File> anonymous(const std::filesystem::path& folder);
  ~File();
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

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
  int fd_ = -1;
};

}  // namespace kvd
