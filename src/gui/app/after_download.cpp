// After a download: a virus scan with clamscan, and a finished archive unpacked
// beside it through libarchive, on a one-shot thread at background priority.
#include "gui/app/after_download.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/files.h"
#include "base/program.h"
#include "base/text.h"
#include "download/finish.h"
#include "gui/app/app.h"
#include "gui/app/leftovers.h"
#include "gui/i18n/i18n.h"

// Carries one job from the finished row to the toasts that report it. start_after_download copies
// what is needed into an AfterDownloadJob, after_download_thread runs scan and then extract, and
// after_download_notices drains their results for display. A SCAN_THREAT outcome ends the job
// before unpacking. extract reads the archive twice: declared_total checks the entries and adds up
// their sizes, then unpack writes into a scratch folder that is moved to its final name at the
// end.
extern char** environ;

namespace kvd::app {

namespace fs = std::filesystem;

namespace {

// Linux lets ordinary programs set attributes in the "user." namespace on regular files; these two
// names are the freedesktop.org convention for a download's source.
constexpr const char* ORIGIN = "user.xdg.origin.url";
constexpr const char* REFERRER = "user.xdg.referrer.url";

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

bool is_web_address(std::string_view a) { return a.starts_with("http://") || a.starts_with("https://"); }

// -1 when it could not be started or did not exit normally.
int run_and_wait(const std::vector<std::string>& argv) {
  // The pointers refer to the strings in `argv`, which outlives the call. The list must end in a
  // null pointer, and posix_spawnp does not modify the strings, which is why the const_cast is
  // acceptable.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The scanner's report is not read: its exit code says it all.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Searches PATH when the program name has no slash. Failure comes back as the return value, not
  // through errno.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait before the child has ended; giving up then would lose its exit
  // code and leave it unreaped.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child killed by a signal has no exit code, so it gives -1, which scan treats as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> get_xattr(const fs::path& p, const char* name) {
  char buf[8192];
  // The value has no terminating zero, so its length comes from `n`. A value longer than the
  // buffer makes the call fail and counts as absent.
  ssize_t n = ::getxattr(p.c_str(), name, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// Where the file system keeps no user attributes, nothing is marked.
void set_xattr(const fs::path& p, const char* name, std::string_view value) {
  (void)::lsetxattr(p.c_str(), name, value.data(), value.size(), 0);
}

// `origin` governs the pair: without it mark_tree marks nothing, even when a referrer is present.
struct Marks {
  std::optional<std::string> origin, referrer;
};

// The archive's own marks when it has them, else its address when it came from the web.
Marks marks_for(const AfterDownloadJob& job) {
  Marks m{get_xattr(job.path, ORIGIN), get_xattr(job.path, REFERRER)};
  // The archive's own origin is kept with whatever referrer it has, even none, so marks from two
  // sources are not mixed.
  if (m.origin) return m;
  if (is_web_address(job.address)) m.origin = job.address;
  if (is_web_address(job.referrer)) m.referrer = job.referrer;
  return m;
}

// Depth first; links are neither followed nor marked.
void mark_tree(const fs::path& root, const Marks& marks) {
  if (!marks.origin) return;
  // An explicit stack keeps deeply nested folders from using up the call stack.
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    // A folder that cannot be read ends only its own loop; those still on the stack are visited.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // symlink_status describes the link itself. Plain status would follow it and could lead the
      // walk out of `root`.
      auto st = it->symlink_status(type_ec);
      if (type_ec || fs::is_symlink(st)) continue;
      if (fs::is_directory(st)) {
        stack.push_back(it->path());
      } else if (fs::is_regular_file(st)) {
        set_xattr(it->path(), ORIGIN, *marks.origin);
        if (marks.referrer) set_xattr(it->path(), REFERRER, *marks.referrer);
      }
    }
  }
}

std::uint64_t free_bytes(fs::path p) {
  struct statvfs v {};
  // Climbs to the nearest parent that can be queried, so a path not yet created still gets an
  // answer. It gives 0 when none can.
  while (::statvfs(p.c_str(), &v) != 0) {
    if (!p.has_parent_path() || p.parent_path() == p) return 0;
    p = p.parent_path();
  }
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes make 4096000. The cast keeps the product in 64 bits.
  return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

// A name inside the archive that stays inside the target: relative, no "..".
bool safe_member_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  // Compares whole components, so "a..b/c" passes and "a/../b" is refused although it would end up
  // inside.
  for (const auto& part : fs::path(std::string(name)))
    if (part == "..") return false;
  return true;
}

// A link whose target, read from the link's own folder, stays inside the target.
bool safe_link_target(std::string_view member, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Counts how many folders the link lies below the target. For "a/b/link" it is 2, so "../../x"
  // goes 1, 0, 1 and passes, while "../../../x" reaches -1 and is refused.
  int depth = 0;
  for (const auto& part : fs::path(std::string(member)).parent_path())
    if (part != "." && !part.empty()) ++depth;
  for (const auto& part : fs::path(std::string(target))) {
    if (part == "..") {
      // Tested at every step, not at the end: from depth 1, "../../x/y" finishes at 1 but has been
      // outside on the way.
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

// Owns the libarchive handle, so every early return in the functions below closes the archive and
// frees it.
struct ArchiveReader {
  archive* a = archive_read_new();
  ArchiveReader() {
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
  }
  ~ArchiveReader() { archive_read_free(a); }
  std::string error() const {
    const char* e = archive_error_string(a);
    return e ? e : "archive";
  }
};

// The declared total, or the reason the archive is refused before anything is written.
std::expected<std::uint64_t, std::string> declared_total(const fs::path& path) {
  ArchiveReader r;
  if (archive_read_open_filename(r.a, path.c_str(), 65536) != ARCHIVE_OK) return std::unexpected(r.error());
  std::uint64_t total = 0;
  archive_entry* e = nullptr;
  int rc;
  // ARCHIVE_WARN still delivers a usable entry, so the loop goes on. `rc` is kept for the check
  // after the loop.
  while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    const char* name = archive_entry_pathname(e);
    if (!name || !safe_member_name(name)) return std::unexpected(std::string("unsafe path: ") + (name ? name : "?"));
    const auto type = archive_entry_filetype(e);
    if (type == AE_IFLNK) {
      const char* to = archive_entry_symlink(e);
      if (!to || !safe_link_target(name, to)) return std::unexpected(std::string("link out of the folder: ") + name);
    } else if (const char* hard = archive_entry_hardlink(e)) {
      // A hard link names another member counted from the archive's root, not from the link's
      // folder, so it is tested as a member name.
      if (!safe_member_name(hard)) return std::unexpected(std::string("link out of the folder: ") + name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected(std::string("not a file or folder: ") + name);
    }
    if (type == AE_IFREG) {
      if (!archive_entry_size_is_set(e) || archive_entry_size(e) < 0)
        return std::unexpected(std::string("size unknown: ") + name);
      const auto size = static_cast<std::uint64_t>(archive_entry_size(e));
      // Stops at the maximum instead of wrapping round. A wrapped sum could look small enough to
      // pass the free space check.
      total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
    if (archive_read_data_skip(r.a) != ARCHIVE_OK) return std::unexpected(r.error());
  }
  // Anything but a proper end means the headers could not all be read, so the partial total is not
  // used.
  if (rc != ARCHIVE_EOF) return std::unexpected(r.error());
  return total;
}

// Unpacks into `target`, which exists and is empty; writes at most `bound` bytes.
std::optional<std::string> unpack(const fs::path& archive_path, const fs::path& target, std::uint64_t bound,
                                  std::stop_token stop) {
  ArchiveReader r;
  if (archive_read_open_filename(r.a, archive_path.c_str(), 65536) != ARCHIVE_OK) return r.error();
  archive* w = archive_write_disk_new();
  // No owners, no set-id bits (permissions go through the umask), never through a
  // link, never above the target.
  archive_write_disk_set_options(w, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                        ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  std::optional<std::string> failure;
  std::uint64_t written = 0;
  archive_entry* e = nullptr;
  int rc;
  // `failure` is tested first, so no further header is read once something has gone wrong.
  while (!failure && ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN)) {
    const std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
    // Checked again: the archive may differ from what the first pass read.
    const auto type = archive_entry_filetype(e);
    const char* hard = archive_entry_hardlink(e);
    const char* to = type == AE_IFLNK ? archive_entry_symlink(e) : nullptr;
    if (!safe_member_name(name) || (type == AE_IFLNK && (!to || !safe_link_target(name, to))) ||
        (hard && !safe_member_name(hard)) || (!hard && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)) {
      failure = "unsafe entry: " + name;
      break;
    }
    // The entry is redirected below `target` only after its own name passed the checks. A hard
    // link's source is moved the same way, while a symbolic link keeps its text because it is read
    // from its own folder.
    archive_entry_set_pathname(e, (target / name).c_str());
    if (hard) archive_entry_set_hardlink(e, (target / hard).c_str());
    // Keeps the nine permission bits and drops the rest: 04755 becomes 0755.
    archive_entry_set_perm(e, archive_entry_perm(e) & 0777);
    archive_entry_set_uid(e, getuid());
    archive_entry_set_gid(e, getgid());
    // libarchive's codes fall as they get worse, with ARCHIVE_WARN below ARCHIVE_OK, so "less than
    // ARCHIVE_WARN" means a real failure and warnings are let through.
    if (archive_write_header(w, e) < ARCHIVE_WARN) {
      failure = archive_error_string(w) ? archive_error_string(w) : name;
      break;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int data;
    while ((data = archive_read_data_block(r.a, &block, &size, &offset)) == ARCHIVE_OK) {
      // Asked for every block, so a stop takes effect in the middle of a large file as well.
      if (stop.stop_requested()) {
        failure = "stopped";
        break;
      }
      // Counted before the write, so the block that crosses the limit is not written: with a bound
      // of 1000 and 900 done, a block of 200 gives 1100 and ends the job.
      written += size;
      // More than the archive declared: a bomb, stopped before it fills the disk.
      if (written > bound) {
        failure = "more data than declared";
        break;
      }
      if (archive_write_data_block(w, block, size, offset) < ARCHIVE_WARN) {
        failure = archive_error_string(w) ? archive_error_string(w) : name;
        break;
      }
    }
    if (!failure && data != ARCHIVE_EOF) failure = r.error();
    if (!failure && archive_write_finish_entry(w) < ARCHIVE_WARN)
      failure = archive_error_string(w) ? archive_error_string(w) : name;
  }
  if (!failure && rc != ARCHIVE_EOF) failure = r.error();
  // Closing applies work libarchive has put off, such as folder times, and so can fail by itself.
  // An earlier failure is kept, since it is the cause.
  if (archive_write_close(w) != ARCHIVE_OK && !failure) failure = archive_error_string(w) ? archive_error_string(w) : "?";
  archive_write_free(w);
  return failure;
}

// Tries "name", "name (2)" and so on up to "name (999)". Nothing is created, so the name is only a
// proposal until the final move.
std::optional<fs::path> free_target(const fs::path& parent, const std::string& stem) {
  for (int n = 1; n <= 999; ++n) {
    fs::path candidate = parent / (n == 1 ? stem : stem + " (" + std::to_string(n) + ")");
    std::error_code ec;
    (void)fs::symlink_status(candidate, ec);
    // The query reports an error when nothing is there. A dangling link does exist for
    // symlink_status, so its name counts as taken.
    if (ec) return candidate;
  }
  return std::nullopt;
}

std::uint8_t scan(const AfterDownloadJob& job) {
  if (job.scanner.empty()) return SCAN_NO_SCANNER;
  std::vector<std::string> argv = job.scanner;
  // Ends the scanner's options, so a path starting with a dash is not read as one.
  argv.push_back("--");
  argv.push_back(job.path.string());
  // clamscan exits with 0 when it found nothing, 1 when it found a virus and 2 on errors; the
  // default branch also takes the -1 of a scanner that did not run.
  switch (run_and_wait(argv)) {
    case 0:
      // A scanned file carries its origin, as a browser's download does.
      if (is_web_address(job.address)) set_xattr(job.path, ORIGIN, job.address);
      if (is_web_address(job.referrer)) set_xattr(job.path, REFERRER, job.referrer);
      return SCAN_CLEAN;
    case 1: {
      // Infected: never left in place. Moved aside, or deleted when it cannot be.
      std::error_code ec;
      if (fs::create_directories(job.quarantine, ec)) flush_folder(job.quarantine.parent_path());
      fs::path into = job.quarantine / job.path.filename();
      // Earlier quarantined files are kept: a second "a.zip" becomes "a.zip.2", a third "a.zip.3".
      for (int n = 2; fs::exists(fs::symlink_status(into, ec)); ++n)
        into = job.quarantine / (job.path.filename().string() + "." + std::to_string(n));
      if (!move_into_place(job.path, into, Replace::no)) fs::remove(job.path, ec);
      std::error_code gone;
      // Judged by whether the file is really gone from its place, not by what the move or the
      // removal returned. SCAN_THREAT therefore also tells that it was taken away.
      return fs::exists(fs::symlink_status(job.path, gone)) ? SCAN_FAILED : SCAN_THREAT;
    }
    default:
      return SCAN_FAILED;
  }
}

ExtractResult extract(const AfterDownloadJob& job) {
  lower_thread_priority();
  const auto stem = archive_stem(job.path);
  const fs::path parent = job.path.parent_path();
  if (!stem || parent.empty()) return {job.name, std::unexpected("?")};
  const auto target = free_target(parent, *stem);
  if (!target) return {job.name, std::unexpected("?")};
  // The whole declared size must fit before anything is written.
  auto total = declared_total(job.path);
  if (!total) return {job.name, std::unexpected(total.error())};
  // The scratch folder is made in `parent`, so this is the file system the data will land on.
  if (*total > free_bytes(parent)) return {job.name, std::unexpected(errno_text(ENOSPC))};
  // Written under a hidden name and renamed at the end, so the target never holds
  // half an archive; the name is taken only if still free then.
  std::string scratch_name = (parent / unpack_scratch_pattern(target->filename().string())).string();
  if (!::mkdtemp(scratch_name.data())) return {job.name, std::unexpected(errno_text(errno))};
  const fs::path scratch = scratch_name;
  std::error_code ec;
  auto failure = unpack(job.path, scratch, *total, job.stop);
  if (!failure) {
    // Marked while still in the scratch folder, so the files carry their origin from the moment
    // the target appears.
    mark_tree(scratch, marks_for(job));
    if (auto placed = move_into_place(scratch, *target, Replace::no); !placed) failure = placed.error().fmt();
  }
  if (failure) {
    // The partly written tree goes as a whole. An error in removing it is ignored, and the caller
    // gets the original reason.
    fs::remove_all(scratch, ec);
    return {job.name, std::unexpected(*failure)};
  }
  return {job.name, *target};
}

}  // namespace

std::optional<std::string> archive_stem(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty()) return std::nullopt;
  const std::string lower = ascii_lower(name);
  // Matched against the lowered copy but cut from the original, which keeps its capitals:
  // "Photos.TAR.GZ" gives 13 - 7 = 6 characters, "Photos". A name that is nothing but an
  // extension, such as ".zip", has no stem.
  for (std::string_view ext : {".tar.gz", ".tar.xz", ".tar.bz2", ".tar.zst", ".tbz2", ".zip", ".rar", ".tar", ".tgz",
                               ".txz", ".7z"})
    if (lower.size() > ext.size() && lower.ends_with(ext)) return name.substr(0, name.size() - ext.size());
  return std::nullopt;
}

std::vector<std::string> find_virus_scanner() {
  const char* path = std::getenv("PATH");
  // An empty PATH is treated like an unset one.
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    fs::path candidate = fs::path(std::string(dirs.substr(0, colon))) / "clamscan";
    if (::access(candidate.c_str(), X_OK) == 0) return {candidate.string(), "--no-summary"};
    if (colon == std::string_view::npos) break;
    // With "/a:/b" the colon is at 2, so 3 characters go and "/b" is left for the next round.
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

const std::vector<std::string>& ScannerLookup::scanner() {
  // The first caller searches and others arriving meanwhile wait for it, so the result is fixed
  // for the life of this object.
  std::call_once(once_, [this] {
    scanner_ = find_virus_scanner();
    // Stored after scanner_ is written. It pairs with the acquire load in installed(), so whoever
    // reads true there also sees the finished vector.
    known_.store(true, std::memory_order_release);
  });
  return scanner_;
}

std::optional<bool> ScannerLookup::installed() const {
  // Answers without waiting for a search: no value means it has not finished, which differs from
  // false, not found.
  if (!known_.load(std::memory_order_acquire)) return std::nullopt;
  return !scanner_.empty();
}

void after_download_thread(AfterDownloadJob job) {
  std::uint8_t outcome = SCAN_CLEAN;
  if (job.scan) {
    // start_after_download sets `lookup` only when no scanner was supplied from outside. The
    // search may be slow and is made here, on the job's thread.
    if (job.lookup) job.scanner = job.lookup->scanner();
    outcome = scan(job);
    job.scan_results->push({job.name, outcome});
    // The result is pushed before the repaint is asked for, so the frame this brings about can
    // find it.
    if (job.repaint) job.repaint();
  }
  // Only SCAN_THREAT prevents unpacking; SCAN_FAILED and SCAN_NO_SCANNER let it go ahead.
  if (!job.extract || outcome == SCAN_THREAT) return;
  job.extract_results->push(extract(job));
  if (job.repaint) job.repaint();
}

void App::start_after_download(const store::Item& row) {
  const bool extract_it = settings.auto_extract && archive_stem(row.dest).has_value();
  if (!extract_it && !settings.virus_scan) return;
  // Everything the thread needs is copied in here, so it does not read the row or the settings
  // while the application changes them.
  AfterDownloadJob job;
  job.path = row.dest;
  job.address = row.url;
  // Header names are compared without regard to case. If several match, the last one counts.
  for (const auto& [name, value] : row.headers)
    if (iequals(name, "referer")) job.referrer = value;
  job.name = row.dest.filename().string();
  job.scan = settings.virus_scan;
  job.extract = extract_it;
  if (env_.virus_scanner)
    job.scanner = *env_.virus_scanner;
  else
    job.lookup = scanner_lookup_;  // looked for on the job's thread, once for the run
  job.quarantine = data_folder() / "karantina";
  job.scan_results = scan_results;
  job.extract_results = extract_results;
  job.repaint = repaint_from_thread();
  // unpack asks this token between blocks, so a stop requested on its source ends a long
  // extraction early.
  job.stop = after_download_stop_.get_token();
  auto live = live_jobs_;
  auto files = file_jobs_;
  // Both counts go up before the thread starts and come down once, in the thread or in the failure
  // branch. A missed leave would keep the job counted for good.
  live->enter();
  files->enter();
  if (!env_.start_thread([job = std::move(job), live, files]() mutable {
        after_download_thread(std::move(job));
        files->leave();
        live->leave();
      })) {
    files->leave();
    live->leave();
  }
}

// No value means the search is still under way or could not be started, so callers should ask
// again later.
std::optional<bool> App::virus_scanner_installed() {
  if (env_.virus_scanner) return !env_.virus_scanner->empty();
  if (auto known = scanner_lookup_->installed()) return known;
  if (!scanner_asked_) {
    // Keeps repeated calls from starting a thread each while the search runs. It is set back when
    // no thread could be had, so the next call tries again.
    scanner_asked_ = true;
    auto live = live_jobs_;
    live->enter();
    if (!env_.start_thread([lookup = scanner_lookup_, live, repaint = repaint_from_thread()] {
          (void)lookup->scanner();
          repaint();
          live->leave();
        })) {
      scanner_asked_ = false;
      live->leave();
    }
  }
  return std::nullopt;
}

void App::after_download_notices(double frame_now) {
  // Draining the results here means each one is reported a single time.
  for (const auto& r : scan_results->take_all()) {
    // Without a scanner nothing was asked: no failure to report.
    if (r.outcome == SCAN_NO_SCANNER) continue;
    const char* key = r.outcome == SCAN_THREAT ? "scan.threat" : r.outcome == SCAN_CLEAN ? "scan.clean" : "scan.failed";
    toasts.push_back({std::nullopt, tr(key), r.name, frame_now, 9, r.outcome == SCAN_CLEAN});
  }
  for (const auto& r : extract_results->take_all()) {
    if (r.result) {
      // Shows the folder actually created, which may carry a number, such as "photos (2)".
      std::string shown = r.result->filename().string();
      toasts.push_back({std::nullopt, tr("extract.done"), shown.empty() ? r.name : shown, frame_now, 9, true});
    } else {
      toasts.push_back({std::nullopt, tr("extract.failed"), r.name + ": " + tr("extract.reason"), frame_now, 9, false});
    }
  }
}

}  // namespace kvd::app
