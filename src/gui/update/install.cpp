#include "gui/update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "gui/store/data_file.h"

namespace kvd::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBackup = ".eski";
constexpr std::string_view kMarkFile = "guncelleme-kurulum.json";

// Install: the new programs lie whole beside their targets and go on being renamed
// there. Undo: the old ones go back.
enum class Phase : std::uint8_t { Install, Undo };
constexpr std::string_view kPhaseNames[] = {"install", "undo"};
std::span<const std::string_view> json_names(Phase) { return kPhaseNames; }

struct MarkedFile {
  std::string name;
  std::string temporary;
  FileId new_file;
  std::optional<FileId> old_file;
  static const json::Record<MarkedFile>& json_record() {
    static const auto r = json::Record<MarkedFile>("MarkedFile")
                              .field("name", &MarkedFile::name, json::required)
                              .field("temporary", &MarkedFile::temporary, json::required)
                              .field("new", &MarkedFile::new_file, json::required)
                              .field("old", &MarkedFile::old_file);
    return r;
  }
};

struct Mark {
  fs::path folder;
  Phase phase = Phase::Install;
  std::vector<MarkedFile> files;
  static const json::Record<Mark>& json_record() {
    static const auto r = json::Record<Mark>("Mark")
                              .field("folder", &Mark::folder, json::required)
                              .field("phase", &Mark::phase, json::required)
                              .field("files", &Mark::files, json::required);
    return r;
  }
};

std::vector<Replacement> replacements_of(const Mark& mark) {
  std::vector<Replacement> out;
  for (const auto& f : mark.files)
    out.push_back({mark.folder / f.name, mark.folder / f.temporary, f.new_file, f.old_file});
  return out;
}

Mark mark_of(const fs::path& folder, Phase phase, std::span<const Replacement> files) {
  Mark mark{folder, phase, {}};
  for (const auto& r : files)
    mark.files.push_back({r.target.filename().string(), r.temporary.filename().string(), r.new_file, r.old_file});
  return mark;
}

// Only what an install writes: the three programs and temporary files beside them.
std::optional<Mark> read_mark(std::string_view text) {
  auto mark = json::read<Mark>(text);
  if (!mark || !mark->folder.is_absolute()) return std::nullopt;
  for (const auto& f : mark->files)
    if (!is_program_file_name(f.name) || !is_atomic_temporary_name(f.temporary)) return std::nullopt;
  return std::move(*mark);
}

IoStatus write_mark(const fs::path& data_folder, const Mark& mark) {
  AtomicWrite how;
  how.owner_only = true;
  how.sync_folder = true;
  return write_atomic(install_mark_path(data_folder), json::write(mark), how);
}

bool remove_mark(const fs::path& data_folder) {
  if (::unlink(install_mark_path(data_folder).c_str()) != 0 && errno != ENOENT) return false;
  flush_folder(data_folder);
  return true;
}

FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_ino), written_ns(st)};
}

std::string name_of(const Replacement& r) { return r.target.filename().string(); }

// The staged program copied whole into a new temporary file beside its target, with
// the target's permission bits (the umask does not apply: a program must stay
// executable) and flushed to disk; the digest of the bytes written, so what was
// checked is what is installed. On failure nothing is left.
std::expected<std::string, std::string> write_beside(int staged, Replacement& r, mode_t mode) {
  auto made = create_temporary_beside(r.target);
  if (!made) return std::unexpected(os_error_text(made.error().value()));
  auto& [out, temporary] = *made;
  auto failed = [&](int e) {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(e));
  };
  Sha256 hash;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(staged, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    const std::string_view bytes(buf, static_cast<std::size_t>(n));
    hash.update(bytes);
    if (auto written = write_all_fd(out.fd(), bytes); !written) return failed(written.error().value());
  }
  struct stat st {};
  if (::fchmod(out.fd(), mode) != 0 || ::fsync(out.fd()) != 0 || ::fstat(out.fd(), &st) != 0) return failed(errno);
  if (auto closed = out.close(); !closed) return failed(closed.error().value());
  r.temporary = std::move(temporary);
  r.new_file = id_of(st);
  const auto digest = hash.finish();
  return hex_lower(digest);
}

// The old program kept under its backup name: as a second name of the same file
// where the folder allows it, so the program's own name is never missing; else
// renamed there. 0 or the errno.
int keep_backup(const Replacement& r) {
  const fs::path backup = r.backup();
  if (::link(r.target.c_str(), backup.c_str()) == 0) return 0;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return errno;
  return ::rename(r.target.c_str(), backup.c_str()) == 0 ? 0 : errno;
}

// What is left of one program's install, done: 0 or the errno.
int complete(const Replacement& r, const StepHook& step) {
  if (file_id(r.target) == r.new_file) return 0;
  if (file_id(r.temporary) != r.new_file) return ENOENT;
  if (r.old_file && file_id(r.backup()) != r.old_file) {
    if (file_id(r.target) != r.old_file) return ENOENT;
    ::unlink(r.backup().c_str());  // not ours, so not needed
    if (int e = keep_backup(r)) return e;
    step();
  }
  if (::rename(r.temporary.c_str(), r.target.c_str()) != 0) return errno;
  step();
  return 0;
}

// One program back as it was before the install: 0 or the errno.
int undo(const Replacement& r, const StepHook& step) {
  int failure = 0;
  if (r.old_file) {
    const auto at_backup = file_id(r.backup());
    if (file_id(r.target) == r.old_file) {
      // Never replaced: the backup is only a second name for it.
      if (at_backup == r.old_file && ::unlink(r.backup().c_str()) == 0) step();
    } else if (at_backup == r.old_file) {
      if (::rename(r.backup().c_str(), r.target.c_str()) == 0)
        step();
      else
        failure = errno;
    } else {
      failure = ENOENT;  // neither name holds the old program any more
    }
  } else if (file_id(r.target) == r.new_file) {
    if (::unlink(r.target.c_str()) == 0)
      step();
    else
      failure = errno;
  }
  if (file_id(r.temporary) == r.new_file && ::unlink(r.temporary.c_str()) == 0) step();
  return failure;
}

std::string rollback(std::span<const Replacement> done, const StepHook& step) {
  std::vector<std::string> failures;
  for (auto it = done.rbegin(); it != done.rend(); ++it)
    if (int e = undo(*it, step)) failures.push_back(it->target.string() + " (" + os_error_text(e) + ")");
  if (failures.empty()) return {};
  std::string report = "; geri alinamayanlar (yedekler .eski olarak duruyor): ";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) report += ", ";
    report += failures[i];
  }
  return report;
}

}  // namespace

const json::Record<FileId>& FileId::json_record() {
  static const auto r = json::Record<FileId>("FileId")
                            .field("inode", &FileId::inode, json::required)
                            .field("written_ns", &FileId::written_ns, json::required);
  return r;
}

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return id_of(st);
}

fs::path Replacement::backup() const { return path_with_suffix(target, kBackup); }

fs::path install_mark_path(const fs::path& data_folder) { return data_folder / kMarkFile; }

std::string rollback_update(std::span<const Replacement> done) { return rollback(done, [] {}); }

std::expected<void, std::string> install_update(const UpdateInstall& install, const InstallPlace& place,
                                                const Starter& start, const StepHook& after_step) {
  const StepHook step = after_step ? after_step : [] {};
  if (place.program_dir.empty()) return std::unexpected("program klasoru bulunamadi");
  if (place.program_file.empty()) return std::unexpected("yeniden baslatilamadi: program klasoru bulunamadi");
  // Without a place for the mark nothing may change: a kill could not be settled.
  if (place.data_folder.empty()) return std::unexpected(std::string(kMarkFile) + ": " + os_error_text(ENOENT));
  // An install that did not end is settled first; over one that cannot be, no other goes.
  (void)settle_interrupted_install(place.data_folder);
  if (fs::exists(fs::symlink_status(install_mark_path(place.data_folder)))) {
    return std::unexpected("onceki kurulum tamamlanamadi");
  }

  // Every new program whole beside its target before any target changes.
  std::vector<Replacement> files;
  auto dropped = [&](std::string text) {
    for (const auto& r : files) ::unlink(r.temporary.c_str());
    return std::unexpected(std::move(text));
  };
  for (const auto& entry : install.manifest.files) {
    // The check refused such manifests already; a staged release is only ever these files.
    if (!is_program_file_name(entry.name)) return dropped(entry.name + ": dogrulama tutmadi");
    UniqueFd staged(::open((install.staging / entry.name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!staged.valid()) return dropped(entry.name + ": dogrulama tutmadi");
    Replacement r;
    r.target = place.program_dir / entry.name;
    mode_t mode = 0755;  // a program the release adds
    struct stat st {};
    if (::lstat(r.target.c_str(), &st) == 0) {
      mode = st.st_mode & 0777;
      r.old_file = id_of(st);
    }
    ::unlink(r.backup().c_str());  // a stale backup of an earlier update, which ended
    auto digest = write_beside(staged.get(), r, mode);
    if (!digest) return dropped(entry.name + ": " + digest.error());
    files.push_back(r);
    step();
    if (*digest != ascii_lower(entry.sha256)) return dropped(entry.name + ": dogrulama tutmadi");
  }
  flush_folder(place.program_dir);
  if (auto marked = write_mark(place.data_folder, mark_of(place.program_dir, Phase::Install, files)); !marked)
    return dropped(std::string(kMarkFile) + ": " + os_error_text(marked.error().value()));
  step();

  auto undone = [&](std::string text) {
    // Should the new phase not reach the disk, a start finds "install", cannot finish
    // what was undone, and undoes the rest.
    (void)write_mark(place.data_folder, mark_of(place.program_dir, Phase::Undo, files));
    step();
    std::string report = rollback(files, step);
    if (report.empty() && remove_mark(place.data_folder)) step();
    return std::unexpected(std::move(text) + report);
  };
  for (const auto& r : files) {
    if (r.old_file) {
      if (int e = keep_backup(r)) return undone(name_of(r) + ": " + os_error_text(e));
      step();
    }
    if (::rename(r.temporary.c_str(), r.target.c_str()) != 0) return undone(name_of(r) + ": " + os_error_text(errno));
    step();
  }
  flush_folder(place.program_dir);
  // The old program may end only once the new one runs; else the old files go back.
  // The mark stays: the new program's start takes it away, then the backups.
  const std::vector<std::string> argv{place.program_file.string(), "--guncellendi", std::to_string(place.pid)};
  if (auto error = start(argv)) return undone("yeniden baslatilamadi: " + *error);
  return {};
}

Interrupted settle_interrupted_install(const fs::path& data_folder, const StepHook& after_step) {
  const StepHook step = after_step ? after_step : [] {};
  auto text = read_file(install_mark_path(data_folder));
  if (!text) return text.error().value() == ENOENT ? Interrupted::None : Interrupted::Unsettled;
  auto mark = read_mark(*text);
  if (!mark) {
    // Not a mark this program wrote: what it names is unknown, so nothing is touched
    // and this start keeps the backups; the file is kept aside as any unreadable
    // data file is, and no longer holds up the next install.
    store::mark_rejected(data_folder, kMarkFile);
    (void)store::move_rejected_aside(install_mark_path(data_folder));
    return Interrupted::Unsettled;
  }
  const std::vector<Replacement> files = replacements_of(*mark);
  if (mark->phase == Phase::Install) {
    bool whole = true;
    for (const auto& r : files) whole = whole && complete(r, step) == 0;
    if (whole) return remove_mark(data_folder) ? Interrupted::Completed : Interrupted::Unsettled;
    mark->phase = Phase::Undo;
    (void)write_mark(data_folder, *mark);
    step();
  }
  if (!rollback(files, step).empty()) return Interrupted::Unsettled;
  return remove_mark(data_folder) ? Interrupted::Undone : Interrupted::Unsettled;
}

void clean_update_leftovers(const std::optional<fs::path>& program_dir, const fs::path& data_folder, bool updated,
                            std::chrono::system_clock::time_point started) {
  // Unsettled: the backups may still be all there is of the old programs.
  if (settle_interrupted_install(data_folder) == Interrupted::Unsettled) return;
  if (program_dir && !program_dir->empty()) {
    // unlink, never a folder: exactly the three backups, nothing else of the folder.
    if (updated)
      for (std::string_view name : kProgramFiles) ::unlink(path_with_suffix(*program_dir / name, kBackup).c_str());
    sweep_atomic_temporaries(*program_dir, started);
  }
  if (updated) {
    std::error_code ignored;
    fs::remove_all(data_folder / "guncelleme", ignored);
  }
}

}  // namespace kvd::update
