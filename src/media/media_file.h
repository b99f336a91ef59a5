#pragma once
// Files of the media conversions: a read-only input with positioned reads, a
// buffered reader over it, and a buffered writer that can patch bytes it has
// already written. Every failure is an Error made by map_io_error.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kvd::media {

inline constexpr std::size_t MIB = 1024 * 1024;

// Bad container data met where the caller asked for an I/O error ("mp4", "webm").
Error invalid_data(std::string_view what);
Error unexpected_eof();

class InputFile {
 public:
  static Result<InputFile> open(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  Result<std::uint64_t> size() const;
  // Reads at the file position; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> out);
  // Fills `out` from `offset`; a short file is unexpected_eof().
  Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  Status seek(std::uint64_t offset);

 private:
  explicit InputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class BufferedReader {
 public:
  BufferedReader(InputFile& file, std::size_t capacity) : file_(&file), buf_(capacity) {}

  // Some bytes, 0 only at the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> out);
  // Fills `out`; false when the file ended before the first byte, an error
  // when it ended in the middle.
  Result<bool> read_exact(std::span<std::uint8_t> out);
  // Drops the buffered bytes and continues at `offset`.
  Status seek(std::uint64_t offset);
  std::uint64_t position() const { return pos_ - (len_ - at_); }

 private:
  InputFile* file_;
  std::vector<std::uint8_t> buf_;
  std::size_t at_ = 0;
  std::size_t len_ = 0;
  std::uint64_t pos_ = 0;  // file offset just past the buffered bytes
};

// Whenever this much more is written, its writeback starts, so the flush at the end
// of a conversion finds little left: a conversion writes far faster than the disk.
inline constexpr std::uint64_t WRITEBACK_STEP = 8 * MIB;

class BufferedWriter {
 public:
  // Creates or truncates the file.
  static Result<BufferedWriter> create(const std::filesystem::path& path, std::size_t capacity);
  BufferedWriter(BufferedWriter&& other) noexcept;
  BufferedWriter& operator=(BufferedWriter&&) = delete;
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;
  // Flushes what is left, ignoring a failure: call flush() to see it.
  ~BufferedWriter();

  Status write(std::span<const std::uint8_t> data);
  Status flush();
  // Overwrites bytes already written (flushes first).
  Status patch(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Flushes and makes the contents durable.
  Status sync();
  // Copies exactly `length` bytes of `in` from `offset`; a short input is unexpected_eof().
  Status copy_from(const InputFile& in, std::uint64_t offset, std::uint64_t length);
  // Closes the file without flushing (the output is being thrown away).
  void discard();
  std::uint64_t position() const { return written_ + len_; }

 private:
  BufferedWriter(int fd, std::size_t capacity) : fd_(fd), buf_(capacity) {}
  Status write_all(std::span<const std::uint8_t> data);
  int fd_ = -1;
  std::vector<std::uint8_t> buf_;
  std::size_t len_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t sent_ = 0;  // bytes whose writeback has been started
};

}  // namespace kvd::media
