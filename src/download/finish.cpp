#include "download/finish.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"

namespace kvd {

std::string free_space_text(std::uint64_t bytes) {
  double mib = static_cast<double>(bytes) / 1048576.0;
  char buf[64];
  if (mib >= 1024.0)
    std::snprintf(buf, sizeof buf, "%.1f GB", mib / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", mib);
  return buf;
}

std::optional<std::uint64_t> statvfs_free_bytes(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

Status check_free_space(const std::filesystem::path& path, std::uint64_t needed, const FreeSpaceQuery& query) {
  // A bare name lies in the current folder: that disk is the one to ask.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  std::filesystem::path candidate = (ec ? path : full).parent_path();
  while (!candidate.empty()) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      auto free = query(candidate);
      if (!free || *free >= needed) return {};
      return fail_key("err.no_space", {free_space_text(needed), free_space_text(*free)});
    }
    auto parent = candidate.parent_path();
    if (parent == candidate) break;  // passed the root
    candidate = std::move(parent);
  }
  return {};
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  auto f = File::open(path, File::Mode::Read);
  if (!f) return fail(map_io_error(f.error()));
  std::vector<unsigned char> buf(1048576);
  Sha256 hash;
  while (true) {
    auto n = f->read_some(buf);
    if (!n) return fail(map_io_error(n.error()));
    if (*n == 0) break;
    hash.update(std::span<const unsigned char>(buf.data(), *n));
  }
  auto digest = hash.finish();
  return hex_lower(digest);
}

bool sha256_matches(std::string_view expected, std::string_view actual) {
  expected = trim_unicode_space(expected);
  if (expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (ascii_lower(expected[i]) != ascii_lower(actual[i])) return false;
  return true;
}

Status finish_download(const std::filesystem::path& working, const std::filesystem::path& dest,
                       const DownloadOptions& options, const std::optional<std::string>& known_hash) {
  if (options.sha256) {
    std::string actual;
    if (known_hash) {
      actual = *known_hash;
    } else {
      auto h = sha256_file(working);
      if (!h) return fail(h.error());
      actual = std::move(*h);
    }
    if (!sha256_matches(*options.sha256, actual))
      return fail_key("err.sha", {*options.sha256, actual, working.string()});
  }
  return move_into_place(working, dest);
}

Status make_folder_of(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(map_io_error(ec));
  return {};
}

namespace {

// Flushes the open file, or the open folder with everything in it, depth first, so
// a folder's entries reach the disk after what they name. 0 or the errno.
int flush_open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 0;  // no data of its own
  if (S_ISDIR(st.st_mode)) {
    const int listing = ::dup(fd);
    if (listing < 0) return errno;
    DIR* list = ::fdopendir(listing);
    if (!list) {
      const int e = errno;
      ::close(listing);
      return e;
    }
    int failed = 0;
    while (const dirent* entry = ::readdir(list)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // A link inside is the link alone: what it points to is not ours to flush.
      // Never blocks: a pipe's open would wait for a writer.
      const int inner = ::openat(fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (inner < 0) {
        if (errno == ELOOP) continue;
        failed = errno;
        break;
      }
      failed = flush_open(inner);
      ::close(inner);
      if (failed != 0) break;
    }
    ::closedir(list);
    if (failed != 0) return failed;
  }
  if (::fsync(fd) == 0) return 0;
  // A file system that cannot flush has nothing to wait for.
  return errno == EINVAL || errno == EOPNOTSUPP ? 0 : errno;
}

int flush_whole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  const int failed = flush_open(fd);
  ::close(fd);
  return failed;
}

}  // namespace

Status move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, Replace replace) {
  if (const int e = flush_whole(from); e != 0) return fail(map_io_error(e));
  // rename(2) replaces the destination in one step; deleting it first would
  // lose the old file whenever the rename then fails.
  const int moved = replace == Replace::yes
                        ? ::rename(from.c_str(), to.c_str())
                        : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (moved != 0) return fail(map_io_error(errno));
  const auto into = to.parent_path(), left = from.parent_path();
  flush_folder(into);
  if (left.lexically_normal() != into.lexically_normal()) flush_folder(left);
  return {};
}

Status finish_made_file(const std::filesystem::path& made, std::initializer_list<std::filesystem::path> sources,
                        const std::filesystem::path& dest, const DownloadOptions& options) {
  flush_folder(made.parent_path());
  std::error_code ignored;
  for (const auto& source : sources) std::filesystem::remove(source, ignored);
  return finish_download(made, dest, options, std::nullopt);
}

}  // namespace kvd
