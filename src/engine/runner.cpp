#include "engine/runner.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "base/text.h"
#include "engine/dispatch.h"
#include "base/files.h"
#include "base/program.h"
#include "download/finish.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

// Every engine's resume file; the data files beside them are useless without one.
constexpr std::string_view RESUME_SUFFIXES[] = {".part.kvd",  ".part.hls",   ".part.a.hls",
                                                ".part.dash", ".part.v.dash", ".part.a.dash"};
// Every engine's data files: the transfer's, a stream's tracks and what they are merged into.
constexpr std::string_view DATA_SUFFIXES[] = {".part", ".part.v", ".part.a", ".part.mp4"};

bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// Holds an exclusive flock on `<dest>.part` while the engine writes its working
// files. The engine opens the same file by name; the lock stays on this descriptor.
class WorkingLock {
 public:
  static Result<WorkingLock> take(const fs::path& dest) {
    WorkingLock lock;
    lock.path_ = path_with_suffix(dest, ".part");
    // The holder may rename or delete the file between our open and our lock:
    // a lock counts only on the file that still has the name.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const bool existed = exists_any(lock.path_);
      auto file = File::open(lock.path_, File::Mode::ReadWrite);
      if (!file) return fail(map_io_error(file.error()));
      int rc;
      do rc = ::flock(file->fd(), LOCK_EX | LOCK_NB);
      while (rc != 0 && errno == EINTR);
      if (rc != 0) {
        if (errno == EWOULDBLOCK) return fail_key("err.in_use", {dest.string()});
        // A file system without locks (some network and FUSE mounts) still takes downloads.
        if (errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
          return fail(map_io_error(errno));
      }
      struct stat held {}, named {};
      if (::fstat(file->fd(), &held) == 0 && ::stat(lock.path_.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        lock.file_ = std::move(*file);
        lock.created_ = !existed;
        return lock;
      }
    }
    return fail_key("err.in_use", {dest.string()});
  }

  // A run that failed before writing leaves no empty data file of ours behind.
  void drop_if_unused(const fs::path& dest) {
    struct stat held {}, named {};
    if (!created_ || !file_.is_open() || has_resume_file(dest)) return;
    if (::fstat(file_.fd(), &held) != 0 || held.st_size != 0) return;
    if (::stat(path_.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) return;
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  fs::path path_;
  File file_;
  bool created_ = false;
};

// Free room for a download that has nothing on disk yet. A download with a
// data file already is checked by the engine, which knows what is left.
Status check_room(const fs::path& dest, const ProbeInfo& probe) {
  if (!probe.size || exists_any(path_with_suffix(dest, ".part"))) return {};
  return check_free_space(dest, *probe.size);
}

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

JobMonitor::JobMonitor(ProgressPtr progress) : progress_(std::move(progress)) {}

JobSnapshot JobMonitor::snapshot() const {
  const Progress& p = *progress_;
  JobSnapshot s;
  s.downloaded = p.downloaded.load();
  s.total = p.total.load();
  s.verified = p.verified.load();
  s.run_bytes = p.sampled_bytes.load();
  s.active = p.active.load();
  s.connections = p.connections.load();
  s.requests = p.requests.load();
  s.renewals = p.renewals.load();
  s.server_limit_hits = p.server_limit_hits.load();
  s.repaired = p.repaired.load();
  s.mirrors = p.mirrors.load();
  s.failed_mirrors = p.failed_mirrors.load();
  const auto now = Clock::now();

  std::lock_guard lock(mutex_);
  s.probe = probe_;
  s.destination = destination_;
  s.result_path = result_path_;
  switch (stage_) {
    case Stage::Probing: s.phase = JobPhase::Probing; break;
    case Stage::Transfer:
      if (p.merging.load()) s.phase = JobPhase::Merging;
      else if (p.verifying.load()) s.phase = JobPhase::Verifying;
      else if (s.active > 0 || s.run_bytes > 0) s.phase = JobPhase::Downloading;
      else s.phase = JobPhase::Connecting;
      break;
    case Stage::Finishing: s.phase = JobPhase::Finishing; break;
    case Stage::Ended: s.phase = JobPhase::Ended; break;
  }
  if (stage_ == Stage::Probing) return s;
  s.seconds = ended_seconds_.value_or(seconds_between(started_, now));
  if (stage_ == Stage::Transfer && now - sample_at_ >= MIN_SAMPLE) {
    const double dt = std::max(0.001, seconds_between(sample_at_, now));
    // Only this run's bytes: what a resumed download had on disk came at no speed.
    speed_ = s.run_bytes > sample_bytes_ ? static_cast<double>(s.run_bytes - sample_bytes_) / dt : 0.0;
    sample_at_ = now;
    sample_bytes_ = s.run_bytes;
  }
  s.speed = speed_;
  if (s.downloaded < s.total && s.speed > 1.0) {
    const double left = static_cast<double>(s.total - s.downloaded) / s.speed;
    s.eta_seconds = left >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                   : static_cast<std::uint64_t>(left);
  }
  return s;
}

std::uint64_t JobMonitor::steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

std::uint64_t JobMonitor::wait_step(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  auto moved = [&] { return steps_ != seen; };
  if (deadline == Clock::time_point::max())
    changed_.wait(lock, moved);
  else
    changed_.wait_until(lock, deadline, moved);
  return steps_;
}

bool JobMonitor::ended() const {
  std::lock_guard lock(mutex_);
  return stage_ == Stage::Ended;
}

void JobMonitor::set_probe(const ProbeInfo& probe) {
  {
    std::lock_guard lock(mutex_);
    probe_ = probe;
    ++steps_;
  }
  changed_.notify_all();
}

void JobMonitor::begin_transfer(const fs::path& destination) {
  {
    std::lock_guard lock(mutex_);
    destination_ = destination;
    stage_ = Stage::Transfer;
    started_ = Clock::now();
    sample_at_ = started_;
    sample_bytes_ = progress_->sampled_bytes.load();
    speed_ = 0;
    ++steps_;
  }
  changed_.notify_all();
}

void JobMonitor::set_stage(Stage stage) {
  {
    std::lock_guard lock(mutex_);
    stage_ = stage;
    ++steps_;
  }
  changed_.notify_all();
}

void JobMonitor::end(const JobOutcome& outcome) {
  {
    std::lock_guard lock(mutex_);
    stage_ = Stage::Ended;
    if (outcome.status) result_path_ = outcome.path;
    if (!destination_.empty()) ended_seconds_ = outcome.seconds;
    ++steps_;
  }
  changed_.notify_all();
}

JobOutcome run_job(const JobRequest& request, JobMonitor& monitor, std::stop_token stop) {
  Progress& progress = monitor.progress();
  // The engine still listens to the progress flag; the token sets it.
  std::stop_callback on_stop(stop, [&progress] { progress.stop.store(true); });
  JobOutcome out;
  auto finish = [&](Status status) {
    out.status = std::move(status);
    monitor.end(out);
    return out;
  };

  auto probe = probe_url(request.url, request.options, progress.stop.token());
  if (!probe) return finish(fail(progress.stopped() ? Error::cancelled() : probe.error()));
  out.probe = *probe;
  monitor.set_probe(*probe);
  if (progress.stopped()) return finish(fail(Error::cancelled()));

  auto dest = request.destination(*probe);
  if (!dest) return finish(fail(dest.error()));
  if (auto room = check_room(*dest, *probe); !room) return finish(room);
  if (auto made = make_folder_of(*dest); !made) return finish(made);
  auto lock = WorkingLock::take(*dest);
  if (!lock) return finish(fail(lock.error()));
  // What killed programs' atomic writes left beside their downloads goes when one
  // starts here and when it ends.
  sweep_atomic_temporaries(dest->parent_path(), program_started());
  out.destination = *dest;
  monitor.begin_transfer(*dest);
  const auto started = std::chrono::steady_clock::now();

  Status status = download_dispatch(request.url, *dest, request.options, progress, *probe);
  monitor.set_stage(JobMonitor::Stage::Finishing);
  sweep_atomic_temporaries(dest->parent_path(), program_started());
  out.seconds = seconds_between(started, std::chrono::steady_clock::now());
  auto recorded = progress.take_final_dest();
  out.path = recorded ? fs::path(recorded->path) : *dest;
  if (!status) {
    // A wrong checksum stays wrong however often the same bytes are fetched.
    out.resume_kept = !status.error().has_key("err.sha") && has_resume_file(*dest);
    lock->drop_if_unused(*dest);
  }
  return finish(std::move(status));
}

fs::path stream_destination(const fs::path& dest, const ProbeInfo& probe) {
  if (!(probe.is_hls || probe.is_dash) || probe.name.empty()) return dest;
  const std::string name = dest.filename().string();
  if (name.empty() || name == "..") return dest;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return dest;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = ascii_lower(c);
  if (ext != "m3u8" && ext != "mpd") return dest;
  return dest.parent_path() / probe.name;
}

bool has_resume_file(const fs::path& dest) {
  for (auto suffix : RESUME_SUFFIXES)
    if (exists_any(path_with_suffix(dest, suffix))) return true;
  return false;
}

std::vector<fs::path> work_files(const fs::path& dest) {
  std::vector<fs::path> out;
  for (auto suffix : DATA_SUFFIXES) out.push_back(path_with_suffix(dest, suffix));
  for (auto suffix : RESUME_SUFFIXES) out.push_back(path_with_suffix(dest, suffix));
  return out;
}

bool has_data_file(const fs::path& dest) {
  for (auto suffix : DATA_SUFFIXES)
    if (exists_any(path_with_suffix(dest, suffix))) return true;
  return false;
}

}  // namespace kvd
