#pragma once
// Saves on a thread of their own, so whoever asks for one never waits for the disk.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kvd {

// Runs the saves it is offered one at a time on its own thread. Only the newest
// matters: a save offered while another still waits for its turn replaces that
// one (a save already running finishes first). Destroying it runs the save still
// waiting, then ends the thread.
class LatestSaver {
 public:
  LatestSaver();
  ~LatestSaver();
  LatestSaver(const LatestSaver&) = delete;
  LatestSaver& operator=(const LatestSaver&) = delete;

  void offer(std::function<void()> save);
  // Returns once every save offered before has run or been replaced.
  void settle();

 private:
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::function<void()> waiting_;  // under mutex_
  bool busy_ = false;              // under mutex_: a save runs
  std::jthread thread_;            // last: it starts once the members above exist
};

}  // namespace kvd
