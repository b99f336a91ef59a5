#pragma once
// The states of the windows that the user's actions open, kept in the application
// object while the window is open; the window folders draw them, the core only
// makes them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gui/crawl/crawl.h"
#include "gui/i18n/i18n.h"
#include "gui/jobs/slot.h"
#include "gui/offline/copy.h"
#include "gui/store/grab.h"

namespace kvd::app {

class App;

// The Add-address dialog.
struct AddUrlState {
  std::string text;
  std::string error;
  bool focus_pending = true;  // the address field takes the focus once
};

// The refresh-address window of one download.
struct RelinkState {
  std::string url;
  std::string error;
  std::uint64_t id = 0;
};

// Folders chosen for a window's fields: put on the chooser's thread, taken by the
// frame that draws the field named `target`.
class FolderPicks {
 public:
  void put(std::string target, std::filesystem::path folder);
  std::optional<std::filesystem::path> take(std::string_view target);

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, std::filesystem::path>> picks_;
};

// The Options window's folder fields whose text is no full path, by field: the text
// stays in its field with the reason and never reaches the settings.
using FolderDrafts = std::map<std::string, std::string, std::less<>>;

// The Site rules page's folder choosers still open, each with the place of the rule
// it was asked for: a rule removed before it moves the place up, its own removal
// leaves none, and the answer then lands nowhere.
struct RulePicks {
  struct Waiting {
    std::uint64_t serial = 0;          // of its Browse click: the answer's target
    std::optional<std::size_t> rule;  // none: the rule went
  };
  std::vector<Waiting> waiting;
  std::uint64_t next_serial = 0;
  std::size_t rules = 0;  // the list's length when the page last drew it
};

enum class BulkMode : std::uint8_t { Grabber = 0, Pattern = 1, List = 2 };

struct LinkRow {
  std::string url;
  bool selected = false;
  bool operator==(const LinkRow&) const = default;
};

// Raises its stop when dropped: whoever throws a window state away stops the
// threads that work for it. Moved-from, it stops nothing.
class StopOnDrop {
 public:
  StopOnDrop() = default;
  StopOnDrop(StopOnDrop&&) noexcept = default;
  StopOnDrop& operator=(StopOnDrop&& other) noexcept {
    if (this != &other) {
      source_.request_stop();
      source_ = std::move(other.source_);
    }
    return *this;
  }
  ~StopOnDrop() { source_.request_stop(); }
  std::stop_token token() const { return source_.get_token(); }
  void request_stop() { source_.request_stop(); }
  bool stop_requested() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
};

// The batch window's record of its last offline copy.
struct OfflineJob {
  std::optional<offline::OfflineOutcome> last;  // none while the copy runs
  std::shared_ptr<offline::OfflineProgress> progress = std::make_shared<offline::OfflineProgress>();
  StopOnDrop stop;
  std::shared_ptr<offline::OfflineSlot> slot = std::make_shared<offline::OfflineSlot>();
};

using GrabProjectsSlot = jobs::Slot<std::vector<store::GrabProject>>;

// What the result table shows, worked out again only when something it depends
// on changed (20,000 rows are too many to judge every frame).
struct BulkView {
  // The inputs it was made from.
  std::uint64_t rows_version = 0, seen_version = 0;
  std::size_t row_count = 0, sizes_count = 0;
  BulkMode mode = BulkMode::Grabber;
  bool only_types = false, only_new = false;
  std::string filter, include, exclude, capture_exts;
  double min_mb = 0, max_mb = 0;
  bool valid = false;
  // The sizes the probes found, copied when more arrived.
  std::map<std::string, std::optional<std::uint64_t>> sizes;
  std::vector<std::size_t> visible;  // row indices
  // Per row: its address is in the download list (made from `listed_urls`).
  std::vector<bool> listed;
  std::vector<std::string> listed_urls;  // the download list's addresses it was made from
  std::uint64_t listed_rows_version = 0;
  std::size_t listed_row_count = 0;
  bool listed_valid = false;
  std::uint64_t computations = 0;  // times `visible` was worked out
};

// The batch-download window.
struct BulkState {
  std::string url;      // the grabber's page address, as its field shows it
  // The stored address the field stands for while it is left as shown: a saved
  // project's, whose password the field shows as ***.
  std::string url_stored;
  std::string pattern;  // the numbered-address field
  std::string list;     // the address-list field
  std::vector<LinkRow> rows;
  std::string filter;
  std::string error;  // one message line; empty: none
  std::vector<store::GrabProject> projects;  // as last read from grab_projects.json
  std::string project_name;
  std::optional<OfflineJob> offline;
  std::shared_ptr<std::atomic<std::uint64_t>> pages_scanned = std::make_shared<std::atomic<std::uint64_t>>(0);
  StopOnDrop stop;  // the crawl's and the size probes'
  std::shared_ptr<crawl::ProbeResults> probe_results = std::make_shared<crawl::ProbeResults>();
  std::shared_ptr<std::atomic<std::uint64_t>> probes_left = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::unordered_set<std::string> seen;  // handed to the queue with the chosen project
  std::shared_ptr<crawl::ScanSlot> scan;  // present while a scan runs
  std::int32_t depth = 0;
  std::uint32_t auto_hours = 0;
  bool only_types = true;
  bool start_now = false;
  bool focus_input = true;
  bool same_site = true;
  bool only_new = false;
  BulkMode mode = BulkMode::Grabber;

  // Bumped by every writer of `rows` and `seen`, so the view knows to look again.
  std::uint64_t rows_version = 0;
  std::uint64_t seen_version = 0;
  // The project list is read off the drawing thread: asked for on the first
  // frame, and after every change the file's new list arrives here.
  std::shared_ptr<GrabProjectsSlot> projects_in = std::make_shared<GrabProjectsSlot>();
  bool projects_asked = false;  // also: the state has been drawn
  // The folder the offline copy's chooser answered with (none: cancelled).
  std::shared_ptr<jobs::Slot<std::optional<std::filesystem::path>>> offline_folder;
  BulkView view;

  static BulkState make(BulkMode mode);
  // The field shows `address` as every view does, its password as ***.
  void show_page_address(std::string address);
  // The trimmed address the field means: the stored one while it is left as shown.
  std::string page_address() const;
};

// A List-mode state whose rows are the addresses found in `text`, all selected.
BulkState open_link_list(std::string_view text);

// Pattern mode, when the pattern changed: one selected row per expanded address,
// or no rows and the pattern's fault (or the invalid-address text) on the error line.
void update_pattern_rows(BulkState& state);
// List mode, when the list changed: one row per address of the list, keeping the
// tick of each address that was a row before; new addresses come ticked.
void update_list_rows(BulkState& state);

// Whether the browser bridge is installed for one browser, as last measured.
struct BrowserState {
  std::string name;
  bool installed = false;
  friend bool operator==(const BrowserState&, const BrowserState&) = default;
};

// The Options window's General page: what its browser and local-API sections
// measured and said, kept for the run. Their file work runs on threads of its
// own, which hand back what to change as steps run on the drawing thread.
struct GeneralPageState {
  std::optional<std::vector<BrowserState>> browser_states;  // none: measure again
  std::string addon_path;     // the Firefox add-on package, measured with the states
  bool addon_exists = false;
  bool measuring = false;
  bool bridge_busy = false;  // an install or removal is running
  std::uint32_t bridge_runs = 0;  // installs and removals ended
  std::optional<std::vector<Language>> languages;  // the language list, read once
  bool reading_languages = false;
  std::string bridge_status;
  std::string firefox_status;
  std::string api_status;
  std::uint32_t in_flight = 0;  // file work started whose step has not run yet
  // Clicks of the two switches: only the newest click's read-back is shown.
  std::uint32_t autostart_clicks = 0;
  std::uint32_t shell_clicks = 0;
  std::shared_ptr<jobs::Mailbox<std::function<bool(App&)>>> done =
      std::make_shared<jobs::Mailbox<std::function<bool(App&)>>>();
  // The page's file work, one piece at a time in click order.
  std::shared_ptr<jobs::OrderedWork> worker = std::make_shared<jobs::OrderedWork>();
};

}  // namespace kvd::app
