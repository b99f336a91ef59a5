#pragma once
// One download on one thread: probe, the output name of a stream, the transfer,
// and exactly one result. The job talks to the application core only through the
// shared records below; the core reads them once a frame.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/jobs/names.h"
#include "gui/jobs/slot.h"
#include "gui/store/downloads.h"
#include "base/error.h"
#include "download/options.h"
#include "engine/probe.h"
#include "engine/runner.h"

namespace kvd::jobs {

enum class ResultCode : std::uint8_t { Done = 0, Stopped = 1, Failed = 2, NetworkWait = 3 };

struct JobResult {
  ResultCode code = ResultCode::Done;
  std::string message;  // the rendered error for Failed and NetworkWait
  friend bool operator==(const JobResult&, const JobResult&) = default;
};

// What a job and the core share; the job writes, the core reads or takes.
struct JobShares {
  ProgressPtr progress = std::make_shared<Progress>();
  // The runner's phase and counters, for a screen that draws the job every frame.
  std::shared_ptr<JobMonitor> monitor = std::make_shared<JobMonitor>(progress);
  std::shared_ptr<Slot<ProbeInfo>> probe = std::make_shared<Slot<ProbeInfo>>();
  std::shared_ptr<Slot<JobResult>> result = std::make_shared<Slot<JobResult>>();
  std::shared_ptr<Slot<std::filesystem::path>> name = std::make_shared<Slot<std::filesystem::path>>();
};

// How a stream job picks a name the list does not use: the destinations listed when
// it started and the names other running jobs have chosen since.
struct NamingContext {
  std::uint64_t owner = 0;
  std::shared_ptr<const std::vector<std::filesystem::path>> listed;
  std::shared_ptr<NameReservations> reservations;
};

struct DownloadJob {
  std::string url;
  std::filesystem::path dest;
  DownloadOptions options;
  JobShares shares;
  NamingContext naming;
  std::optional<store::Entry> zip_entry;  // set: fetch one entry of the archive at url
};

// Keyed network errors that pass: the download waits for the network.
bool is_transient_net_error(const Error& e);

// The outcome as the core stores it.
JobResult job_result_of(const Status& outcome);

std::optional<JobResult> take_job_result(Slot<JobResult>& slot);

// The thread bodies. Each stores one result as its last act.
void run_download_job(DownloadJob job);
void run_zip_entry_job(DownloadJob job);

// Where a probed row's file goes: its own path, or for a stream named after its
// playlist ("index.m3u8") the probe's name in the same folder, cleaned to one
// component and numbered past the list, the disk and other running jobs, then
// reserved for this job until the core has reaped it.
std::filesystem::path claim_destination(const NamingContext& naming, const std::filesystem::path& dest,
                                        const ProbeInfo& probe);

// Starts a job thread; false when the system refused one. Tests replace it.
using ThreadStarter = std::function<bool(std::function<void()>)>;
bool start_detached_thread(std::function<void()> body);

// Counts the job threads alive, so an exit can let them end before the process does.
class LiveJobs {
 public:
  void enter();
  void leave();
  // True when none is left before the deadline.
  bool wait_idle(std::chrono::milliseconds timeout);
  std::size_t count() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t n_ = 0;
};

}  // namespace kvd::jobs
