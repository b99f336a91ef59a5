#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace kvd {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::string text = path.native();
  text.append(suffix);
  return std::filesystem::path(std::move(text));
}

IoResult<File> File::open(const std::filesystem::path& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR | O_CREAT; break;
    case Mode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do fd = ::open(path.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

IoResult<File> File::anonymous(const std::filesystem::path& folder) {
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  int fd;
  do fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return File(fd);
  if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(last_error());
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = (dir / ".kvd-scratch-XXXXXX").native();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  ::unlink(name.c_str());
  return File(fd);
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Repeats a positioned or plain transfer until every byte has moved; `step`
// moves some bytes at `done` and gives the count, 0 meaning the file ended.
template <class Step>
IoStatus transfer_all(std::size_t total, Step step) {
  std::size_t done = 0;
  while (done < total) {
    ssize_t n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A short file where bytes must be (truncated under us), or a device that takes none.
    if (n == 0) return std::unexpected(std::error_code(EIO, std::system_category()));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

IoStatus write_all_fd(int fd, std::string_view bytes) {
  return transfer_all(bytes.size(),
                      [&](std::size_t done) { return ::write(fd, bytes.data() + done, bytes.size() - done); });
}

IoStatus read_exact_fd(int fd, std::span<char> bytes) {
  return transfer_all(bytes.size(),
                      [&](std::size_t done) { return ::read(fd, bytes.data() + done, bytes.size() - done); });
}

IoStatus File::write_at(std::uint64_t offset, std::span<const unsigned char> bytes) const {
  return transfer_all(bytes.size(), [&](std::size_t done) {
    return ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
  });
}

IoStatus File::write_all(std::span<const unsigned char> bytes) const {
  return transfer_all(bytes.size(),
                      [&](std::size_t done) { return ::write(fd_, bytes.data() + done, bytes.size() - done); });
}

IoStatus File::read_exact_at(std::uint64_t offset, std::span<unsigned char> bytes) const {
  return transfer_all(bytes.size(), [&](std::size_t done) {
    return ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
  });
}

IoResult<std::size_t> File::read_some(std::span<unsigned char> bytes) const {
  while (true) {
    ssize_t n = ::read(fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

IoStatus File::resize(std::uint64_t size) const {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return std::unexpected(last_error());
  return {};
}

IoStatus File::sync() const {
  if (::fsync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

IoStatus File::close() {
  if (fd_ < 0) return {};
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

IoResult<std::string> read_file(const std::filesystem::path& path) {
  auto f = File::open(path, File::Mode::Read);
  if (!f) return std::unexpected(f.error());
  std::string out;
  unsigned char buf[65536];
  while (true) {
    auto n = f->read_some(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

IoStatus write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  auto tmp = path_with_suffix(path, ".tmp");
  {
    auto f = File::open(tmp, File::Mode::CreateTruncate);
    if (!f) return std::unexpected(f.error());
    auto data = std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    IoStatus st = f->write_all(data);
    // On disk before the rename, so a crash leaves the old or the new record, never an empty one.
    if (st) st = f->sync();
    if (st) st = f->close();
    if (!st) {
      ::unlink(tmp.c_str());
      return st;
    }
  }
  std::error_code last;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::rename(tmp.c_str(), path.c_str()) == 0) return {};
    last = last_error();
    std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
  }
  ::unlink(tmp.c_str());
  return std::unexpected(last);
}

}  // namespace kvd
