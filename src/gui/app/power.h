#pragma once
// The logind "sleep" inhibitor behind Desktop::keep_awake. logind keeps the lock
// while the descriptor it hands back stays open; asking for it is a bus call that
// may take seconds, so a thread of the inhibitor's own makes it, never the caller.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kvd::app {

class SleepInhibitor {
 public:
  // On the bus at `bus_address`; empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS
  // when the environment sets it).
  explicit SleepInhibitor(std::string bus_address = {});
  // Lets the lock go and ends the thread; a call still waiting for logind is cancelled.
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Returns at once; the thread takes the lock or lets it go. The last call wins:
  // a lock that arrives after it was no longer wanted is let go at once.
  void set(bool on);
  // logind's lock is held now.
  bool held();

  struct Call;

 private:
  void run();

  std::string address_;
  std::mutex m_;
  std::condition_variable changed_;
  bool want_ = false, stop_ = false;
  int fd_ = -1;  // the lock's descriptor, the thread's to open and close
  std::shared_ptr<Call> call_;  // the bus call in flight, cancelled by the destructor
  std::thread thread_;
};

}  // namespace kvd::app
