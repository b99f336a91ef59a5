#pragma once
// Writes downloads.json and kota.json, and settings.json, on a thread of its own,
// so the frame that asked never waits for the disk. The newest request of each
// kind replaces one not yet begun.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "gui/jobs/slot.h"
#include "gui/store/downloads.h"
#include "gui/store/grab.h"
#include "gui/store/quota.h"
#include "gui/store/secret.h"
#include "gui/store/settings.h"

namespace kvd::app {

struct SaveRequest {
  std::vector<store::Item> downloads;
  store::Quota quota;
  std::optional<store::SecretBox> secrets;  // protects the rows' secrets
  // Destinations whose files (D, D.part, D.part.kvd) the user asked to delete with
  // their rows: deleted once a list without those rows is on the disk, so a kill
  // never brings a row back pointing at nothing.
  std::vector<std::filesystem::path> then_delete;
};

// What deletions after a save did: the destinations dealt with, and the paths that
// could not be deleted.
struct Deletions {
  std::vector<std::filesystem::path> done;
  std::vector<std::string> failed;
};

class BackgroundSaver {
 public:
  explicit BackgroundSaver(std::filesystem::path folder);
  // Finishes what was asked, then ends the thread.
  ~BackgroundSaver();
  BackgroundSaver(const BackgroundSaver&) = delete;
  BackgroundSaver& operator=(const BackgroundSaver&) = delete;

  // A request not yet begun is replaced, its deletions kept for this one.
  void request(SaveRequest r);
  // A failed settings save is reported by the settings store itself. `secrets` (once
  // there) protects the address passwords.
  void request_settings(store::Settings s, const store::SecretBox* secrets);
  // grab_projects.json read, changed by `edit` (which says whether to write it back)
  // and written; the list as it then stands goes into `result`. Edits run in the
  // order asked, each on what the one before left. While the file cannot be
  // written, what the edits left is kept here and the next edit starts from it.
  // `secrets` (once there) protects the start addresses' passwords.
  using GrabEdit = std::function<bool(std::vector<store::GrabProject>&)>;
  void request_grab_edit(GrabEdit edit, std::shared_ptr<jobs::Slot<std::vector<store::GrabProject>>> result,
                         const store::SecretBox* secrets);
  // Whether every save of the lists finished since the last call worked; nothing
  // when none finished. The same for settings.json.
  std::optional<bool> take_outcome();
  std::optional<bool> take_settings_outcome();
  // The deletions done since the last call.
  Deletions take_deletions();
  // Deletions whose list could not be written, kept for the next save: for the last
  // save, which the exit makes itself. Call once nothing is being written (flush).
  std::vector<std::filesystem::path> take_undone_deletions();
  // Returns once nothing is waiting or being written.
  void flush();

 private:
  void run();
  std::filesystem::path folder_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<SaveRequest> waiting_;
  std::optional<store::Settings> waiting_settings_;
  std::vector<std::pair<GrabEdit, std::shared_ptr<jobs::Slot<std::vector<store::GrabProject>>>>> grab_edits_;
  std::optional<std::vector<store::GrabProject>> unsaved_grab_;  // the saver thread's own
  std::optional<store::SecretBox> grab_secrets_;
  std::optional<store::SecretBox> settings_secrets_;
  bool busy_ = false;
  bool quit_ = false;
  std::optional<bool> outcome_;
  std::optional<bool> settings_outcome_;
  Deletions deletions_;
  std::vector<std::filesystem::path> undone_;  // waiting for a list that is written
  std::thread thread_;
};

// Both files, in this order; false when either could not be written.
bool save_lists(const std::filesystem::path& folder, SaveRequest lists);

}  // namespace kvd::app
