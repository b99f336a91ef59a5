#include "gui/update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/text.h"

namespace kvd::update {
namespace {

constexpr std::string_view kBackup = ".eski";

bool exists_here(const std::filesystem::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

// The staged file copied onto the target with the given permission bits (the
// umask does not apply: a program must stay executable), flushed to disk.
std::optional<std::string> copy_file_with_mode(const std::filesystem::path& from, const std::filesystem::path& to,
                                               mode_t mode) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return os_error_text(errno);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!out.valid()) return os_error_text(errno);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error_text(errno);
    if (n == 0) break;
    if (auto written = write_all_fd(out.get(), std::string_view(buf, static_cast<std::size_t>(n))); !written)
      return os_error_text(written.error().value());
  }
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) return os_error_text(errno);
  if (int e = out.close(); e != 0) return os_error_text(e);
  return std::nullopt;
}

}  // namespace

std::string rollback_update(std::span<const Replacement> done) {
  std::vector<std::string> failures;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    struct stat st {};
    // A target that is not there any more (its copy never began) needs no undoing.
    bool ok = exists_here(it->backup, st) ? ::rename(it->backup.c_str(), it->target.c_str()) == 0
                                          : ::unlink(it->target.c_str()) == 0 || errno == ENOENT;
    if (!ok) failures.push_back(it->target.string() + " (" + os_error_text(errno) + ")");
  }
  if (failures.empty()) return {};
  std::string report = "; geri alinamayanlar (yedekler .eski olarak duruyor): ";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) report += ", ";
    report += failures[i];
  }
  return report;
}

std::expected<void, std::string> install_update(const UpdateInstall& install, const InstallPlace& place,
                                                const Starter& start) {
  if (place.program_dir.empty()) return std::unexpected("program klasoru bulunamadi");
  std::vector<Replacement> done;
  auto failed = [&](std::string text) { return std::unexpected(std::move(text) + rollback_update(done)); };
  for (const auto& entry : install.manifest.files) {
    // The check refused such manifests already; a staged release is only ever these files.
    if (!is_program_file_name(entry.name)) return failed(entry.name + ": dogrulama tutmadi");
    const std::filesystem::path staged = install.staging / entry.name;
    if (sha256_file_hex(staged) != ascii_lower(entry.sha256)) return failed(entry.name + ": dogrulama tutmadi");
    const std::filesystem::path target = place.program_dir / entry.name;
    const std::filesystem::path backup = path_with_suffix(target, kBackup);
    ::unlink(backup.c_str());  // a stale backup of an earlier update
    mode_t mode = 0755;        // a program the release adds
    struct stat st {};
    if (exists_here(target, st)) {
      mode = st.st_mode & 0777;
      if (::rename(target.c_str(), backup.c_str()) != 0) return failed(entry.name + ": " + os_error_text(errno));
    }
    done.push_back({target, backup});
    if (auto error = copy_file_with_mode(staged, target, mode)) return failed(entry.name + ": " + *error);
  }
  // The old program may end only once the new one runs; else the old files go back.
  const std::vector<std::string> argv{place.program_file.string(), "--guncellendi", std::to_string(place.pid)};
  if (place.program_file.empty()) return failed("yeniden baslatilamadi: program klasoru bulunamadi");
  if (auto error = start(argv)) return failed("yeniden baslatilamadi: " + *error);
  return {};
}

void clean_update_leftovers(const std::optional<std::filesystem::path>& program_dir,
                            const std::filesystem::path& data_folder, bool updated) {
  if (program_dir && !program_dir->empty()) {
    // unlink, never a folder: exactly the three backups, nothing else of the folder.
    for (std::string_view name : {"MarluneDownloadManager", "kvd", "kvd-kopru"})
      ::unlink(path_with_suffix(*program_dir / name, kBackup).c_str());
  }
  if (updated) {
    std::error_code ignored;
    std::filesystem::remove_all(data_folder / "guncelleme", ignored);
  }
}

}  // namespace kvd::update
