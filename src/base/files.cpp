/*
 * Wraps POSIX file calls so that interrupted and short transfers are repeated and failures come
 * back as error codes carrying errno. An atomic write makes a randomly named temporary file in the
 * target's folder, fills, flushes and closes it, and renames it over the target. Sweeping later
 * recognises leftovers by the same prefix, length, alphabet and suffix, so the making and the
 * checking of names must change together. A File owns its descriptor, while the functions taking a
 * plain descriptor leave it open.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace kvd {
namespace {

// Call it right after the failed call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  // Works on the text because the path operator "/" would put a separator before the suffix.
  std::string text = path.native();
  text.append(suffix);
  return std::filesystem::path(std::move(text));
}

IoResult<File> File::open(const std::filesystem::path& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    // Creates a missing file but keeps the bytes of an existing one, unlike CreateTruncate, which
    // empties it.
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
  // A bare file name has an empty parent path, and open("") fails, so empty means the current
  // folder.
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  int fd;
  do fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return File(fd);
  // EOPNOTSUPP comes from a file system without O_TMPFILE, EISDIR from a kernel that does not know
  // the flag. Any other error would hit the named file as well and is returned.
  if (errno != EOPNOTSUPP && errno != EISDIR) return std::unexpected(last_error());
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = (dir / ".kvd-scratch-XXXXXX").native();
  // Overwrites the six X characters inside name, which is why the unlink below can use it. The
  // file is made with mode 0600.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  ::unlink(name.c_str());
  return File(fd);
}

// The descriptor is closed by fd_, and an error from that is lost; a caller who must know calls
// close() first.
File::~File() = default;

// Repeats a positioned or plain transfer until every byte has moved; `step`
// moves some bytes at `done` and gives the count, 0 meaning the file ended.
template <class Step>
IoStatus transfer_all(std::size_t total, Step step) {
  // For 10 bytes moved as 4 and then 6, step is called with 0 and then 4. An empty transfer
  // succeeds without calling step.
  std::size_t done = 0;
  while (done < total) {
    ssize_t n = step(done);
    if (n < 0) {
      // done is unchanged, so the same remainder is tried again.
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
  // The descriptor's own cursor advances with each write, so just the buffer position has to
  // follow done.
  return transfer_all(bytes.size(),
                      [&](std::size_t done) { return ::write(fd, bytes.data() + done, bytes.size() - done); });
}

IoStatus read_exact_fd(int fd, std::span<char> bytes) {
  return transfer_all(bytes.size(),
                      [&](std::size_t done) { return ::read(fd, bytes.data() + done, bytes.size() - done); });
}

IoStatus File::write_at(std::uint64_t offset, std::span<const unsigned char> bytes) const {
  return transfer_all(bytes.size(), [&](std::size_t done) {
    // pwrite leaves the file cursor alone, so the file position must advance together with the
    // buffer: at offset 1000, after 4 bytes, the next call writes at 1004.
    return ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
  });
}

IoStatus File::write_all(std::span<const unsigned char> bytes) const {
  return transfer_all(bytes.size(),
                      [&](std::size_t done) { return ::write(fd_.get(), bytes.data() + done, bytes.size() - done); });
}

IoStatus File::read_exact_at(std::uint64_t offset, std::span<unsigned char> bytes) const {
  return transfer_all(bytes.size(), [&](std::size_t done) {
    return ::pread(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
  });
}

// Makes one successful read, which may be short before the end. An empty span also gives 0, so
// callers must pass room to tell the end of the file.
IoResult<std::size_t> File::read_some(std::span<unsigned char> bytes) const {
  while (true) {
    ssize_t n = ::read(fd_.get(), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Cuts the file or extends it with zero bytes; the cursor stays where it was.
IoStatus File::resize(std::uint64_t size) const {
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return std::unexpected(last_error());
  return {};
}

IoStatus File::sync() const {
  if (::fsync(fd_.get()) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

IoStatus File::close() {
  int e = fd_.close();
  // After EINTR, Linux has already released the descriptor, and closing the number again could hit
  // one another thread has just opened. A second close() finds no descriptor and succeeds.
  if (e != 0 && e != EINTR) return std::unexpected(std::error_code(e, std::system_category()));
  return {};
}

IoResult<std::string> read_file(const std::filesystem::path& path) {
  auto f = File::open(path, File::Mode::Read);
  if (!f) return std::unexpected(f.error());
  // Read straight into the string, sized by the file (which may still grow or shrink).
  std::string out;
  auto size = f->size();
  std::size_t filled = 0;
  // The extra byte leaves room for the read that finds the end: a file of 100000 bytes gets
  // 100001, and the second read returns 0 without doubling the buffer. If the size is unknown or
  // reported as 0, reading starts with 65536 bytes.
  out.resize(std::max<std::size_t>(size ? static_cast<std::size_t>(*size) + 1 : 0, 65536));
  while (true) {
    // Also keeps the span below from being empty, whose result of 0 would pass for the end of the
    // file.
    if (filled == out.size()) out.resize(out.size() * 2);
    auto n = f->read_some(std::span(reinterpret_cast<unsigned char*>(out.data()) + filled, out.size() - filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  out.resize(filled);
  // A file of 10 bytes would otherwise hold on to the whole first buffer.
  if (out.capacity() - filled > 4096) out.shrink_to_fit();
  return out;
}

namespace {

// is_atomic_temporary_name checks this count too; after a change, leftovers with the old length
// are no longer swept.
constexpr std::size_t RANDOM_CHARS = 12;

constexpr std::string_view TEMP_PREFIX = ".kvd-";
constexpr std::string_view TEMP_SUFFIX = ".tmp";
constexpr std::string_view TEMP_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";

// ".kvd-<random>.tmp" in the target's folder. Its length does not depend on the
// target's name, so a name that just fits the folder still gets one.
IoResult<std::filesystem::path> temporary_name(const std::filesystem::path& path) {
  unsigned char bytes[RANDOM_CHARS];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) return std::unexpected(last_error());
  }
  std::string name(TEMP_PREFIX);
  // The alphabet has 36 characters, so byte 37 gives 'b'. Uniqueness does not rest on this: O_EXCL
  // detects a clash.
  for (unsigned char b : bytes) name += TEMP_ALPHABET[b % TEMP_ALPHABET.size()];
  name += TEMP_SUFFIX;
  // The same folder normally means the same file system, which rename needs.
  return path.parent_path() / name;
}

// The complete temporary file, on disk before the rename, so a crash leaves the
// old or the new text, never an empty one.
IoStatus write_temporary(File& f, std::string_view bytes) {
  auto data = std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Each step runs if the one before succeeded. The close is checked as well, since some file
  // systems report a failed write that late.
  IoStatus st = f.write_all(data);
  if (st) st = f.sync();
  if (st) st = f.close();
  return st;
}

}  // namespace

// A new temporary file that nobody else made: a name that exists (a planted file
// or link, or a rare clash) is passed over for another.
IoResult<std::pair<File, std::filesystem::path>> create_temporary_beside(const std::filesystem::path& path,
                                                                         bool owner_only) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto tmp = temporary_name(path);
    if (!tmp) return std::unexpected(tmp.error());
    int fd;
    do fd = ::open(tmp->c_str(), flags, owner_only ? 0600 : 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return std::pair{File::adopt(fd), std::move(*tmp)};
    // Another name helps against EEXIST alone; a missing folder or denied access would fail the
    // same way 16 times.
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::error_code(EEXIST, std::system_category()));
}

bool is_atomic_temporary_name(std::string_view name) {
  // The length, 5 + 12 + 4 = 21, is tested first, so prefix and suffix cannot overlap and the
  // middle is exactly the random part. ".kvd-abc123def456.tmp" passes; a capital letter in the
  // middle does not.
  if (name.size() != TEMP_PREFIX.size() + RANDOM_CHARS + TEMP_SUFFIX.size() || !name.starts_with(TEMP_PREFIX) ||
      !name.ends_with(TEMP_SUFFIX))
    return false;
  return name.substr(TEMP_PREFIX.size(), RANDOM_CHARS).find_first_not_of(TEMP_ALPHABET) == std::string_view::npos;
}

void flush_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

void for_each_entry(const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& wanted,
                    const FolderEntry& each) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // On success the stream owns fd and closedir closes it; until then fd stays usable for fstatat
  // and for each.
  DIR* list = ::fdopendir(fd);
  if (!list) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(list)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    struct stat st {};
    // An entry that vanished since it was listed is skipped.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) each(fd, entry->d_name, st);
  }
  ::closedir(list);
}

std::int64_t written_ns(const struct stat& status) {
  // 1 s and 5 ns give 1'000'000'005.
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

bool written_before(const struct stat& status, std::chrono::system_clock::time_point moment) {
  return written_ns(status) < std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()).count();
}

void sweep_atomic_temporaries(const std::filesystem::path& folder, std::chrono::system_clock::time_point before) {
  for_each_entry(folder, is_atomic_temporary_name, [&](int fd, const char* name, const struct stat& st) {
    // A link arrives with its own status, so S_ISREG rejects it. Removing by the open folder's
    // descriptor acts on the folder that was listed, even if its path has changed since.
    if (S_ISREG(st.st_mode) && written_before(st, before)) ::unlinkat(fd, name, 0);
  });
}

IoStatus write_atomic(const std::filesystem::path& path, std::string_view bytes, const AtomicWrite& how) {
  auto made = create_temporary_beside(path, how.owner_only);
  if (!made) return std::unexpected(made.error());
  auto& [file, tmp] = *made;
  IoStatus st = write_temporary(file, bytes);
  // Runs once, before the first rename attempt, and not at all when the temporary file could not
  // be completed.
  if (st && how.before_rename) st = how.before_rename();
  if (st) {
    const int tries = how.retry_rename ? 5 : 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
      if (::rename(tmp.c_str(), path.c_str()) == 0) {
        // The replacement has already happened, so a failed flush is not reported.
        if (how.sync_folder) flush_folder(path.parent_path());
        return {};
      }
      // Taken before the sleep and the unlink can change errno; the last attempt's error is the
      // one returned.
      st = std::unexpected(last_error());
      // Waits 20, 40, 80, 160 and 320 ms, so a write whose renames all fail blocks its thread for
      // about 620 ms.
      if (how.retry_rename) std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
    }
  }
  ::unlink(tmp.c_str());
  return st;
}

}  // namespace kvd
