#pragma once
// One download from address to finished file, the way every program runs it:
// probe, destination, working-file lock, the engine, and the result. A screen
// follows it through a snapshot it may take as often as it draws.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <vector>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "download/options.h"
#include "engine/probe.h"

namespace kvd {

enum class JobPhase : std::uint8_t {
  Probing,      // asking the server what the address is
  Connecting,   // the engine runs, no byte has come yet
  Downloading,  // bytes are coming
  Verifying,    // the block and whole-file check
  Merging,      // a stream's tracks or segments become one file
  Finishing,    // the engine has returned; the result is being put together
  Ended,
};

// Chooses the file for a probed address: the console's naming rule, a list row's path.
using DestinationRule = std::function<Result<std::filesystem::path>(const ProbeInfo&)>;

struct JobRequest {
  std::string url;
  DownloadOptions options;
  DestinationRule destination;
};

// A consistent copy of one job, cheap enough to take every frame.
struct JobSnapshot {
  JobPhase phase = JobPhase::Probing;
  std::optional<ProbeInfo> probe;     // once the probe has answered
  std::filesystem::path destination;  // once chosen and locked; empty before
  std::filesystem::path result_path;  // once ended with success: where the file is
  std::uint64_t downloaded = 0;       // bytes of the file in place
  std::uint64_t total = 0;            // 0: unknown
  std::uint64_t verified = 0;
  std::uint64_t run_bytes = 0;        // received from the network in this run
  std::uint64_t active = 0;
  std::uint64_t connections = 0;
  std::uint64_t requests = 0;
  std::uint64_t renewals = 0;
  std::uint64_t server_limit_hits = 0;
  std::uint64_t repaired = 0;
  std::uint64_t mirrors = 0;
  std::uint64_t failed_mirrors = 0;
  double speed = 0;                          // bytes per second over the last sample window
  std::optional<std::uint64_t> eta_seconds;  // whole seconds left at that speed
  double seconds = 0;                        // since the engine started
};

struct JobOutcome {
  Status status;                      // success, Error::cancelled() after a stop, or the first error
  std::optional<ProbeInfo> probe;
  std::filesystem::path destination;  // empty when the run ended before choosing one
  // Where the finished file is: the engine's own record when it finished under
  // another name (a stream kept as .ts), else the destination.
  std::filesystem::path path;
  // A resume file stays beside the destination: the same run again continues.
  bool resume_kept = false;
  double seconds = 0;  // since the engine started
};

// The live side of one job, shared by the thread that runs it and any reader.
class JobMonitor {
 public:
  // Speed samples closer together than this keep the previous figure.
  static constexpr std::chrono::milliseconds MIN_SAMPLE{250};

  explicit JobMonitor(ProgressPtr progress = std::make_shared<Progress>());
  JobMonitor(const JobMonitor&) = delete;
  JobMonitor& operator=(const JobMonitor&) = delete;

  Progress& progress() const { return *progress_; }
  const ProgressPtr& shared_progress() const { return progress_; }

  // From any thread; holds a lock only while copying. Advances the speed
  // sample when MIN_SAMPLE has passed since the previous one.
  JobSnapshot snapshot() const;

  // Counts the runner's steps (probe answered, engine started, engine returned, ended).
  std::uint64_t steps() const;
  // Waits until steps() differs from `seen` or `deadline` passes; gives steps().
  std::uint64_t wait_step(std::uint64_t seen, std::chrono::steady_clock::time_point deadline =
                                                  std::chrono::steady_clock::time_point::max()) const;
  bool ended() const;

 private:
  friend JobOutcome run_job(const JobRequest& request, JobMonitor& monitor, std::stop_token stop);
  enum class Stage : std::uint8_t { Probing, Transfer, Finishing, Ended };
  void set_probe(const ProbeInfo& probe);
  void begin_transfer(const std::filesystem::path& destination);
  void set_stage(Stage stage);
  void end(const JobOutcome& outcome);

  using Clock = std::chrono::steady_clock;
  ProgressPtr progress_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Stage stage_ = Stage::Probing;
  std::uint64_t steps_ = 0;
  std::optional<ProbeInfo> probe_;
  std::filesystem::path destination_;
  std::filesystem::path result_path_;
  Clock::time_point started_{};
  std::optional<double> ended_seconds_;
  // Speed sampling: the reader's rhythm sets it.
  mutable Clock::time_point sample_at_{};
  mutable std::uint64_t sample_bytes_ = 0;
  mutable double speed_ = 0;
};

// Runs the whole job on the calling thread. A stop (the token, or the stop
// flag of the progress) ends it with Error::cancelled(). While the engine
// runs, the working file `<destination>.part` is locked: a second job on the
// same destination ends at once with err.in_use and touches nothing. A file
// system that has no locks gets the download without one.
JobOutcome run_job(const JobRequest& request, JobMonitor& monitor, std::stop_token stop);

// The list row's rule: a row named after a playlist or manifest ("x.m3u8",
// "x.mpd") takes the probe's media name in the same folder; any other path stays.
std::filesystem::path stream_destination(const std::filesystem::path& dest, const ProbeInfo& probe);

// The resume files any engine may leave beside a destination.
bool has_resume_file(const std::filesystem::path& dest);

// Every data and resume file any engine may leave beside a destination.
std::vector<std::filesystem::path> work_files(const std::filesystem::path& dest);

// Whether a data file of any engine lies beside the destination: what a job writes
// before its result is moved into place. A resume file alone carries nothing to go on
// with (the segmented engine deletes its own just after the move).
bool has_data_file(const std::filesystem::path& dest);

}  // namespace kvd
