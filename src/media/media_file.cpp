/*
 * Wraps file descriptors in an owning input file, a buffered reader over it and an owning buffered
 * writer. BufferedReader keeps pos_ at the file offset where its buffered bytes end, so the
 * caller's position is pos_ minus the unread bytes. BufferedWriter gathers small writes and passes
 * them on through flush and write_all, which also counts what reached the file. Interrupted reads
 * and writes are retried, and other failures come back as error values.
 */
#include "media/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/writeback.h"

namespace kvd::media {

namespace {

// Has to be called right after the failing call, before anything else can change errno.
Error last_error() { return map_io_error(errno); }

}  // namespace

Error invalid_data(std::string_view what) { return Error::keyed("err.file", {std::string(what)}); }
Error unexpected_eof() { return Error::keyed("err.file", {"unexpected end of file"}); }

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_error());
  return InputFile(fd);
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Leaving -1 behind keeps the moved-from object from closing the same descriptor again.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> InputFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

// May return fewer bytes than asked for; 0 for a non-empty span means the end of the file.
Result<std::size_t> InputFile::read(std::span<std::uint8_t> out) {
  while (true) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_error());
  }
}

// Uses pread, which leaves the descriptor's position alone, so it can be mixed with read and
// BufferedReader. On failure out may be partly filled.
Status InputFile::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (n == 0) return fail(unexpected_eof());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status InputFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_error());
  return {};
}

// Serves what is buffered before refilling, so a request for 10 bytes with 3 left returns 3.
// Callers that need the full count use read_exact.
Result<std::size_t> BufferedReader::read(std::span<std::uint8_t> out) {
  if (at_ == len_) {
    // A large request skips the buffer.
    if (out.size() >= buf_.size()) {
      auto n = file_->read(out);
      if (n) pos_ += *n;
      at_ = len_ = 0;  // what the buffer holds no longer ends at pos_
      return n;
    }
    auto n = file_->read(buf_);
    if (!n) return n;
    at_ = 0;
    len_ = *n;
    pos_ += *n;
    if (len_ == 0) return 0;
  }
  std::size_t take = std::min(out.size(), len_ - at_);
  std::memcpy(out.data(), buf_.data() + at_, take);
  at_ += take;
  return take;
}

// False means the file ended before the first byte, a regular end for a caller reading records; an
// end after some bytes is an error.
Result<bool> BufferedReader::read_exact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = read(out.subspan(done));
    if (!n) return fail(n.error());
    if (*n == 0) {
      if (done == 0) return false;
      return fail(unexpected_eof());
    }
    done += *n;
  }
  return true;
}

Status BufferedReader::seek(std::uint64_t offset) {
  // Element walks seek to every header: inside the buffered bytes nothing is
  // read again, or a file of tiny elements would cost a refill per element.
  if (offset <= pos_ && pos_ - offset <= len_) {
    // With pos_ 1000 and len_ 400 the buffer covers 600 to 1000, so a seek to 700 sets at_ to 100.
    // A seek to pos_ itself leaves nothing unread.
    at_ = len_ - static_cast<std::size_t>(pos_ - offset);
    return {};
  }
  at_ = len_ = 0;
  if (auto s = file_->seek(offset); !s) return s;
  pos_ = offset;
  return {};
}

// An existing file is emptied on opening.
Result<BufferedWriter> BufferedWriter::create(const std::filesystem::path& path, std::size_t capacity) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_error());
  return BufferedWriter(fd, capacity);
}

// The source is left with descriptor -1 and no pending bytes, so its destructor neither flushes
// nor closes.
BufferedWriter::BufferedWriter(BufferedWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buf_(std::move(other.buf_)),
      len_(std::exchange(other.len_, 0)),
      written_(other.written_),
      sent_(other.sent_) {}

// The result of this last flush is dropped; a caller that must know about write errors has to call
// flush or sync first.
BufferedWriter::~BufferedWriter() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
}

// Bypasses the buffer, so pending bytes must be written out first or the order in the file would
// change.
Status BufferedWriter::write_all(std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += data.size();
  // Once WRITEBACK_STEP bytes have gathered since the last call, that whole stretch is handed over
  // and sent_ moves up to its end.
  if (written_ - sent_ >= WRITEBACK_STEP) {
    start_writeback(fd_, sent_, written_ - sent_);
    sent_ = written_;
  }
  return {};
}

Status BufferedWriter::write(std::span<const std::uint8_t> data) {
  if (len_ + data.size() <= buf_.size()) {
    std::memcpy(buf_.data() + len_, data.data(), data.size());
    len_ += data.size();
    return {};
  }
  // With capacity 8 and 5 bytes held, 3 more fit; 4 more flush the 5 and are buffered; 8 more
  // flush the 5 and go straight to the file.
  if (auto s = flush(); !s) return s;
  if (data.size() >= buf_.size()) return write_all(data);
  std::memcpy(buf_.data(), data.data(), data.size());
  len_ = data.size();
  return {};
}

Status BufferedWriter::flush() {
  if (len_ == 0) return {};
  // The length is cleared before writing, so a failed flush is not repeated later, which could
  // write part of the data twice.
  std::size_t n = std::exchange(len_, 0);
  return write_all({buf_.data(), n});
}

Status BufferedWriter::patch(std::uint64_t offset, std::span<const std::uint8_t> data) {
  // The bytes to be patched may still be in the buffer, and flushing them afterwards would
  // overwrite the patch. pwrite then leaves the append position where it was.
  if (auto s = flush(); !s) return s;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status BufferedWriter::sync() {
  if (auto s = flush(); !s) return s;
  if (::fsync(fd_) != 0) return fail(last_error());
  return {};
}

Status BufferedWriter::copy_from(const InputFile& in, std::uint64_t offset, std::uint64_t length) {
  while (length > 0) {
    // Makes room first: with a full buffer take would be 0 and the loop would not advance. The
    // capacity must therefore be above zero.
    if (len_ == buf_.size()) {
      if (auto s = flush(); !s) return s;
    }
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf_.size() - len_));
    // Reads directly into the free part of the buffer; len_ grows only after a complete read, so a
    // failed one adds nothing to the output.
    if (auto s = in.read_exact_at(offset, {buf_.data() + len_, take}); !s) return s;
    len_ += take;
    offset += take;
    length -= take;
  }
  return {};
}

// Closes without flushing, so pending bytes are lost while those already written stay in the file.
// The -1 turns the destructor and a second discard into no-ops.
void BufferedWriter::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  len_ = 0;
}

}  // namespace kvd::media
