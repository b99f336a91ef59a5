/*
 * Carries a download from probe to stored result: the probe callback settles the output name,
 * run_job does the transfer, and the outcome goes into the shared slots. Jobs that choose names at
 * the same time are serialised by the reservations' mutex. OrderedWork runs queued bodies one
 * after another on a short-lived thread, and LiveJobs lets another thread wait until the count of
 * entered jobs is zero.
 */
#include "gui/jobs/jobs.h"

#include <system_error>
#include <thread>

#include "base/text.h"
#include "download/finish.h"

namespace kvd::jobs {

bool is_transient_net_error(const Error& e) {
  for (std::string_view key : {"err.net", "err.timeout", "err.conn_failed", "err.closed_early", "err.host_not_found"})
    if (e.has_key(key)) return true;
  return false;
}

JobResult job_result_of(const Status& outcome) {
  if (outcome) return {ResultCode::Done, ""};
  // Cancelling is tested before the network keys, so a stopped job does not end up waiting for the
  // network.
  if (outcome.error().is_cancelled()) return {ResultCode::Stopped, ""};
  return {is_transient_net_error(outcome.error()) ? ResultCode::NetworkWait : ResultCode::Failed,
          outcome.error().fmt()};
}

std::optional<JobResult> take_job_result(Slot<JobResult>& slot) { return slot.take(); }

namespace {

// The probe's name goes through the same rules as any new file: cleaned to one
// component, and numbered past what the list, the disk and other jobs hold.
std::filesystem::path claim_name(const NamingContext& naming, const std::filesystem::path& folder,
                                 std::string_view suggested) {
  // Without reservations the name is cleaned but not checked or numbered.
  if (!naming.reservations) return folder / safe_file_name(suggested);
  // Held from the check to the reservation; otherwise two jobs could find the same name free and
  // both take it.
  std::lock_guard lock(naming.reservations->mutex());
  TakenPaths taken(naming.reservations.get());
  if (naming.listed)
    for (const auto& p : *naming.listed) taken.add(p);
  auto chosen = taken.choose(folder, safe_file_name(suggested));
  naming.reservations->reserve(chosen, naming.owner);
  return chosen;
}

// The engine finished under a name of its own (a stream kept as .ts): when the list
// or another job already uses that name, move the file to the next free one.
std::filesystem::path settle_engine_name(const NamingContext& naming, const std::filesystem::path& engine_path) {
  if (!naming.reservations) return engine_path;
  std::lock_guard lock(naming.reservations->mutex());
  const std::string key = path_key(engine_path);
  bool clash = naming.reservations->reserved(key);
  if (naming.listed)
    for (const auto& p : *naming.listed) clash = clash || path_key(p) == key;
  if (!clash) {
    naming.reservations->reserve(engine_path, naming.owner);
    return engine_path;
  }
  TakenPaths taken(naming.reservations.get());
  if (naming.listed)
    for (const auto& p : *naming.listed) taken.add(p);
  // If "film.ts" is in use, the next free name is "film (2).ts" in the same folder, or a higher
  // number.
  auto moved = taken.choose(engine_path.parent_path(), engine_path.filename().string());
  // What appeared there since it was chosen is not ours to replace.
  if (!move_into_place(engine_path, moved, Replace::no)) return engine_path;
  naming.reservations->reserve(moved, naming.owner);
  return moved;
}

}  // namespace

std::filesystem::path claim_destination(const NamingContext& naming, const std::filesystem::path& dest,
                                        const ProbeInfo& probe) {
  auto stream = stream_destination(dest, probe);
  // An unchanged path means the row keeps its own name, and nothing is reserved for it. Otherwise
  // the new name is built from probe.name, not from the path computed here.
  if (stream == dest) return dest;
  return claim_name(naming, dest.parent_path(), probe.name);
}

void run_download_job(DownloadJob job) {
  JobRequest request{job.url, job.options, [&job](const ProbeInfo& probe) -> Result<std::filesystem::path> {
                       job.shares.probe->put(probe);
                       auto chosen = claim_destination(job.naming, job.dest, probe);
                       if (chosen != job.dest) job.shares.name->put(chosen);
                       // Kept in step with the choice, so a further call of this callback would
                       // compare against the chosen name.
                       job.dest = chosen;
                       return chosen;
                     }};
  JobOutcome out = run_job(request, *job.shares.monitor, {});
  // A successful run whose file lies elsewhere than the agreed destination means the engine picked
  // the name.
  if (out.status && !out.destination.empty() && out.path != out.destination)
    job.shares.name->put(settle_engine_name(job.naming, out.path));
  // Stored after the name, so a reader that sees the result can already find the final path.
  job.shares.result->put(job_result_of(out.status));
}

// The body is moved into the attempt, so on false the caller needs its own way to do the work.
bool start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void OrderedWork::run(std::function<void()> body) {
  {
    std::lock_guard lock(m_);
    waiting_.push_back(std::move(body));
    // A drain already under way will reach the new body. Having a single drainer is what keeps the
    // bodies in order.
    if (draining_) return;
    draining_ = true;
  }
  // The captured self keeps this object alive for the detached thread. If no thread starts, the
  // caller's own thread works the queue off before run returns.
  if (!start_detached_thread([self = shared_from_this()] { self->drain(); })) drain();
}

void OrderedWork::drain() {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(m_);
      if (waiting_.empty()) {
        // Cleared under the same lock as the empty test; otherwise a body queued in between would
        // see draining_ set and be left waiting.
        draining_ = false;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // Called without the lock, so a body may itself call run.
    next();
  }
}

void LiveJobs::enter() {
  std::lock_guard lock(m_);
  ++n_;
}

void LiveJobs::leave() {
  std::lock_guard lock(m_);
  // Each leave needs an earlier enter: n_ is unsigned, and going below zero would wrap and keep
  // wait_idle from succeeding.
  --n_;
  cv_.notify_all();
}

bool LiveJobs::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, timeout, [&] { return n_ == 0; });
}

std::size_t LiveJobs::count() const {
  std::lock_guard lock(m_);
  return n_;
}

}  // namespace kvd::jobs
