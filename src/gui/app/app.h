#pragma once
// The application object of the windowed program: the settings, the download list,
// the running jobs, the quota counters, the notices and the control channel's inbox,
// owned by the user-interface thread. It knows no screen: the window reads it, calls
// tick() once a frame and on_exit() once at the end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "download/options.h"
#include "engine/probe.h"
#include "gui/app/after_download.h"
#include "gui/app/drops.h"
#include "gui/app/resume_cache.h"
#include "gui/app/saver.h"
#include "gui/app/services.h"
#include "gui/crash/report.h"
#include "gui/crash/upload.h"
#include "gui/crawl/crawl.h"
#include "gui/app/window_states.h"
#include "gui/app/ui_actions.h"
#include "gui/app/zip_window.h"
#include "gui/geribildirim/feedback.h"
#include "gui/jobs/jobs.h"
#include "gui/app/row_list.h"
#include "gui/store/downloads.h"
#include "gui/store/quota.h"
#include "gui/store/secret.h"
#include "gui/store/settings.h"
#include "gui/vpn/server_list.h"
#include "gui/update/check.h"
#include "gui/update/install.h"
#include "ipc/inbox.h"
#include "ipc/server.h"

namespace kvd::app {

using Headers = std::vector<std::pair<std::string, std::string>>;
using jobs::JobResult;
using jobs::ResultCode;

// What a stop means when the job then reports Stopped.
enum class Control : std::uint8_t { UserStop = 0, Requeue = 1, Restart = 2 };

struct RunningJob {
  std::deque<float> speed_history;  // bytes per second, at most 240
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> last_sample;
  double speed = 0;
  jobs::JobShares shares;
  Control control = Control::UserStop;
  std::vector<float> segment_cells;
  // Asks the job to stop for `why`. A job already stopping keeps a stronger reason:
  // the user's stop outranks a return to the queue, which outranks a restart.
  // True when the job now ends for `why`.
  bool ask_stop(Control why);
};

// A removed row whose job is still winding down. Once it has ended its work files
// go (the finished file too when the user asked for its files to be deleted).
struct PendingRemoval {
  RunningJob job;
  std::filesystem::path dest;
  bool delete_files = false;
};

struct NetWaitEntry {
  std::string error;
  std::uint64_t id = 0;
  std::uint64_t since = 0;
  std::uint64_t retry_at = 0;
};

struct Toast {
  std::optional<std::uint64_t> id;
  std::string text;
  std::string detail;
  double created = 0;
  double lifetime = 0;  // 0: until closed
  bool ok = false;
};

struct ListFilter {
  enum class Kind : std::uint8_t { All, Category, Unfinished, Finished, Queue } kind = Kind::All;
  std::uint32_t value = 0;  // category index or queue id
};

// The tabs of a download's window, in the order of its tab bar.
enum class DownloadWindowTab : std::uint8_t { Status = 0, Limit = 1, OnCompletion = 2, Mirrors = 3 };

enum class SortColumn : std::uint8_t { Name, Size, Status, TimeLeft, Speed, LastTry, Description };

// The name the information dialog's download is written under, worked out on a
// thread of its own (the frame never asks the disk): the name asked for in the
// folder when it is free, else the next numbered one no file, row or job holds.
struct FreeName {
  std::filesystem::path asked;  // folder / name asked for
  std::shared_ptr<jobs::Slot<std::filesystem::path>> on_its_way;  // the answer while it comes
  std::optional<std::filesystem::path> path;                        // the answer for `asked`
};

// The download-information dialog as the core opens it; the dialog itself fills
// in the rest and confirms with confirm_info_dialog.
struct DownloadInfoState {
  std::string url;
  std::string note;  // the probe's error, once it failed
  bool duplicate = false;  // the address is already in the list
  std::string name;
  std::string folder;
  std::string desc;
  Headers headers;
  std::string suggested_name;
  std::string info_title;
  std::string sha256;
  std::string mirrors;
  std::string info_folder;
  std::shared_ptr<jobs::Slot<Result<ProbeInfo>>> probe;
  std::optional<ProbeInfo> info;  // the probe's answer, once taken from the slot
  bool confirm_without_asking = false;
  bool from_browser = false;
  std::vector<std::uint64_t> replaces;  // rows an overwrite removes once confirmed
  // The name asked for: the probe's, or the one typed into the field; `name` shows
  // the free name made of it (`free_shown`) once it has come.
  std::string wanted_name;
  std::string free_shown;
  FreeName free_name;
  bool editing = false;  // the name or the folder field had the keyboard in the last frame
  // Later (false) or Start (true), chosen while the free name was still on its way.
  std::optional<bool> decided;
};

// The delete confirmation, open while present.
struct PendingDelete {
  std::vector<std::uint64_t> ids;
  bool from_disk = false;
};

// A captured or dropped address waiting for the information dialog to close.
struct PendingAdd {
  std::string url;
  std::string name;
  Headers headers;
  std::string title;
  std::string folder;
  bool from_browser = false;
};

// The queue-rename window's request: the queue and the name it starts from.
struct QueueRename {
  std::uint32_t id = 0;
  std::string name;
};

// A list file's chooser hands this back to the frame: the file is written or
// read on the chooser's thread, never on the one that draws.
struct ListFileOutcome {
  std::filesystem::path path;
  std::optional<std::size_t> exported;  // addresses written
  std::string error;                    // the export failed: the system's text
  std::optional<BulkState> imported;
};

// A finished server-copy check: the server stamp when ok, else the error text.
struct SyncResult {
  std::uint64_t id = 0;
  bool ok = false;
  std::string text;
};

// One finished or failed download as its hooks see it.
struct HookContext {
  std::filesystem::path path;
  std::string url;
  std::uint64_t size = 0;  // the file's length; 0 for failures and when unreadable
};

// The services a notification address is recognised as.
enum class NotifyKind : std::uint8_t { Telegram, Discord, Slack, Ntfy, Gotify, Generic };

struct UrlHostPath {
  std::string host;  // lower case
  std::string path;
  std::string query;
};

struct NotificationPost {
  std::string body;
  std::string content_type;
};

// The action of a queue that ran dry, waiting for its 60-second countdown.
struct EndCountdown {
  double deadline = 0;  // frame clock
  store::EndAction action = store::EndAction::Nothing;
};

// The automatic rescan in flight. grab_projects.json is read and written only on the
// saver's thread, so the due project comes back from there (`pick`, none when
// nothing was due); then the scan's thread runs with the project's name and slot.
struct AutoGrabRun {
  std::shared_ptr<jobs::Slot<std::optional<store::GrabProject>>> pick;
  std::string name;
  std::shared_ptr<crawl::ScanSlot> slot;  // empty until the pick came back
};

// The server-list refresh in flight: its result slot, and whether the user asked for it.
struct VpnRefresh {
  std::shared_ptr<vpn::RefreshSlot> slot;
  bool manual = false;
};
// A reading of the server-list file in flight; `report` shows the count when it works.
struct VpnReload {
  std::shared_ptr<jobs::Slot<vpn::LoadedList>> slot;
  bool report = false;
};
// The line under the server list on the proxy page.
struct VpnStatus {
  bool ok = false;
  std::string text;
};

// Everything the window supplies at creation.
struct AppEnv {
  std::filesystem::path data_folder;
  std::vector<std::string> args;  // the command line, program path first
  Clock* clock = nullptr;         // required
  Desktop* desktop = nullptr;     // none: a desktop that does nothing
  jobs::ThreadStarter start_thread = jobs::start_detached_thread;
  bool control_channel = true;
  // The virus scanner's program and switches; none: clamscan when it is installed.
  std::optional<std::vector<std::string>> virus_scanner;
  // Tests and tools give the password box; otherwise the user's is fetched when a
  // stored password is first needed.
  std::optional<store::SecretBox> secrets;
  // The program an update restarts (and whose folder it replaces files in); none:
  // this process's own file, as it was at start-up.
  std::optional<std::filesystem::path> program_file;
  // The download list as read ahead of start-up, each unfinished row's progress
  // taken from its resume file and its secrets still sealed; none: start-up reads it.
  std::function<std::vector<store::Item>()> read_downloads;
};

// Whom a request goes to: a site the user downloads from, or one of the services
// (crash and feedback receivers, update check, server list, webhooks), which get
// neither a login nor a site rule nor a captured header.
enum class Target : unsigned char { Site, Service };

class App {
 public:
  static std::unique_ptr<App> create(AppEnv env);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- state (owned by the user-interface thread)
  store::Settings settings;
  RowList downloads;
  std::uint64_t next_id = 1;
  store::Quota quota;
  std::map<std::uint64_t, RunningJob> running;
  std::shared_ptr<std::atomic<bool>> jobs_running = std::make_shared<std::atomic<bool>>(false);
  std::vector<PendingRemoval> pending_removals;
  // Destinations whose files go with the next save, and those handed over not yet
  // deleted (by path_key).
  std::vector<std::filesystem::path> deletes_to_hand;
  std::vector<std::string> deletes_waiting;
  // Rows whose file a pending removal's job still holds: they start once it is gone.
  std::set<std::uint64_t> starts_after_removal;
  std::vector<NetWaitEntry> net_waits;
  bool waits_for_network(std::uint64_t id) const {
    return std::any_of(net_waits.begin(), net_waits.end(), [&](const NetWaitEntry& w) { return w.id == id; });
  }
  std::uint64_t last_net_pass = 0;
  std::uint64_t effective_limit_kbs = 0;
  std::set<std::uint32_t> running_queues;  // 0 = the main queue
  std::set<std::uint32_t> armed_queues;    // started a download since the queue was started
  std::optional<EndCountdown> end_countdown;
  std::optional<std::pair<int, int>> last_scheduler_minute;  // local hour, minute
  std::set<std::uint64_t> sync_in_flight;
  std::shared_ptr<jobs::Mailbox<SyncResult>> sync_results = std::make_shared<jobs::Mailbox<SyncResult>>();
  std::uint64_t last_sync_pass = 0;
  // The list as the last sync pass walked it and the first time a check fell due in it.
  struct SyncWalk {
    std::uint64_t revision = 0, interval = 0, first_due = 0;
  } sync_walk;
  std::shared_ptr<jobs::Mailbox<ScanResult>> scan_results = std::make_shared<jobs::Mailbox<ScanResult>>();
  std::shared_ptr<jobs::Mailbox<ExtractResult>> extract_results = std::make_shared<jobs::Mailbox<ExtractResult>>();
  bool keep_awake = false;
  std::uint32_t clipboard_seq = 0;
  bool dirty = false;
  // A change a kill must not undo: the next tick saves the list without waiting for
  // the 2 s rhythm (save_by_next_tick).
  bool save_at_once = false;
  std::chrono::steady_clock::time_point last_save;
  std::vector<std::string> delete_failures;
  std::vector<std::uint64_t> selection;
  ListFilter list_filter;
  std::string search_text;  // the toolbar's search field
  std::unordered_map<std::uint64_t, float> displayed_progress;
  std::vector<Toast> toasts;
  std::vector<std::uint64_t> open_windows;
  // The tab last chosen in each download's window; kept for the run, not saved.
  std::unordered_map<std::uint64_t, DownloadWindowTab> selected_window_tab;
  ResumeCache resume_cache;
  std::vector<PendingAdd> pending_adds;
  std::optional<DownloadInfoState> info_dialog;
  std::optional<AddUrlState> add_url;
  std::optional<RelinkState> relink;
  std::optional<BulkState> bulk;
  std::optional<AutoGrabRun> auto_grab;
  // Rows waiting for the delete confirmation (the newest Remove wins).
  std::optional<PendingDelete> pending_delete;
  // The host of the capture-exception question, open while present.
  std::optional<std::string> skip_prompt;
  // Cancelled information dialogs of captured downloads per host, for this run only.
  std::unordered_map<std::string, std::uint32_t> capture_cancel_counts;
  bool about_open = false;
  std::optional<ZipWindowState> zip_window;
  bool exit_requested = false;
  // Windows the menus and the toolbar open.
  bool options_open = false;
  std::uint8_t options_page = 0;
  std::uint32_t scheduler_queue = 0;
  // The Options window's last save that worked, on the frame clock (none yet: -10),
  // and the frame of the save still being written.
  double options_saved_at = -10.0;
  std::optional<double> options_save_asked_at;
  // Folders the user chose for the windows' fields, handed back by the chooser.
  std::shared_ptr<FolderPicks> folder_picks = std::make_shared<FolderPicks>();
  FolderDrafts folder_drafts;  // while the Options window is open
  // Set on the chooser's thread when the desktop had no file chooser to show.
  std::shared_ptr<std::atomic<bool>> no_file_chooser = std::make_shared<std::atomic<bool>>(false);
  GeneralPageState general_page;
  RulePicks site_rule_picks;
  bool toolbar_customize_open = false;
  std::optional<QueueRename> queue_rename;
  bool start_hidden = false;
  // At login the panel may come up after the program: its tray is waited for until then.
  std::chrono::steady_clock::time_point start_hidden_until{};
  bool tray_hint_shown = false;
  std::shared_ptr<TrayShared> tray_commands = std::make_shared<TrayShared>();
  // None when the window has no drop target.
  std::shared_ptr<DropQueue> drop_queue;
  SharedInbox inbox = std::make_shared<InboxHandle>();
  // Crash reports of earlier runs, listed at start-up and offered in the consent
  // window while show_crash_dialog; the outcome of the upload after Send.
  std::vector<crash::ListedReport> crash_pending;
  std::string crash_note;
  bool show_crash_dialog = false;
  std::shared_ptr<crash::UploadSlot> crash_upload_result = std::make_shared<crash::UploadSlot>();
  // The feedback window's form, open while present.
  std::optional<geribildirim::FeedbackForm> feedback;
  // Updates: the check thread's status; the window shows every state of a check the
  // user asked for (wanted) until closed (dismissed), else only a staged release.
  std::shared_ptr<update::StatusSlot> update_status = std::make_shared<update::StatusSlot>();
  bool update_window_wanted = false;
  bool update_window_dismissed = false;
  std::shared_ptr<jobs::Mailbox<ListFileOutcome>> list_files = std::make_shared<jobs::Mailbox<ListFileOutcome>>();
  // The proxy server list, its status line, the last test of each listed server by
  // name, and the proxy test whose verdict the proxy page has not taken yet.
  vpn::List vpn_list;
  std::optional<VpnStatus> vpn_status;
  std::optional<VpnRefresh> vpn_refresh;
  std::optional<VpnReload> vpn_reload;
  std::map<std::string, vpn::ServerTestOutcome> server_tests;
  std::shared_ptr<vpn::ProxyTestState> proxy_test;

  // ---- operations
  void tick();
  // Stops the jobs and saves; gives the failure text of each file it could not save.
  std::vector<std::string> on_exit();
  // The automatic rescan of grab projects: asked for in the scheduler's minute step
  // (at most one at a time); every tick starts the picked project's scan and takes
  // its outcome. The project file is touched only through edit_grab_projects.
  void launch_auto_grab();
  // Starts the update-check thread unless a check or an update download is running;
  // a manual check shows its result in the update window.
  void start_update_check(bool manual);
  // The consent window's two buttons: approve and upload the pending reports with
  // the note, or delete them and stop sending automatically; either closes it.
  void send_crash_reports();
  void discard_crash_reports();
  // Once a frame: a finished upload's notice.
  void take_crash_upload_result(double frame_now);
  // The Help menu's entry: a fresh form unless one is open.
  void open_feedback_form();
  // Once a frame while a form is open: after a successful send, the notice and the
  // form closed (true).
  bool close_sent_feedback(double frame_now);
  // The payload of the open form posted on a thread of its own.
  void send_feedback();
  // The update window's restart button: installs the staged release and starts the
  // new program, then asks to exit; a failure is left in update_status.
  void install_update(const update::UpdateInstall& install);
  // The program file an update replaces and restarts; empty when unknown.
  const std::filesystem::path& program_file() const { return program_file_; }
  void collect_auto_grab(double frame_now);
  void start_auto_grab();
  // The server list: a fetch from vpn_url on a thread of its own (the start-up one
  // waits and reports no failure; one the user asked for replaces it), and its
  // result, or that of a reading of the file, taken once a frame.
  void refresh_vpn_list(bool startup);
  void reload_vpn_list(bool report);
  void apply_vpn_list();

  void start_download(std::uint64_t id);
  // A stop reaches a start that was put off (waiting for the password box or for a
  // removed row's job) as well as a running job.
  void stop_download(std::uint64_t id);
  // Stop all: every running job, every network wait and every put-off start; no
  // queue starts anything more.
  void stop_all();
  DownloadOptions job_config(std::string_view url, const Headers& headers);
  // The options of a request to one of the services.
  DownloadOptions service_config(std::string_view url);
  // job_config without extra headers for any address, callable on any thread: it
  // works on a copy of what the options are built from, taken now.
  std::function<DownloadOptions(std::string_view url)> job_config_for_threads(Target target = Target::Site);
  // job_config for the row's address and headers, then the row's own checksum,
  // mirrors, refreshed flag and speed limit.
  DownloadOptions download_options(const store::Item& row);

  std::uint64_t add_download(const std::string& url, const std::filesystem::path& folder, std::string_view name,
                             const std::string& desc, const std::optional<ProbeInfo>& probe, bool start,
                             const Headers& headers, const std::string& sha256,
                             const std::vector<std::string>& mirrors);
  // Many downloads at once (a crawl's result, a ZIP window's entries): the taken
  // paths are gathered once. One id per download, 0 for one refused because its
  // folder is no full path (a card names the folder).
  struct NewDownload {
    std::string url;
    std::filesystem::path folder;
    std::string name;
    std::string desc{};
    Headers headers{};
    std::optional<std::uint64_t> size{};
    std::optional<store::Entry> zip_entry{};
  };
  std::vector<std::uint64_t> add_downloads(std::vector<NewDownload> batch, bool start);
  // The chosen entries of a ZIP window become downloads of their queue, which then
  // starts; a large choice is named on a thread of its own and added by a later tick.
  void add_zip_entries(ZipAdd add);
  void add_url_checking_duplicates(const std::string& url, const Headers& headers, const std::string& name);
  // The information dialog's confirmation: the rows it replaces leave (their
  // finished file stays until the new download renames over it), then the add
  // under exactly `dest`, the name the dialog showed.
  std::uint64_t confirm_info_dialog(const std::filesystem::path& dest, const std::optional<ProbeInfo>& probe,
                                    bool start);
  // The information dialog's free name, each frame before it is drawn (not while
  // its name or folder is typed): an answer that has come shows in the field; a
  // new folder or name asked for is asked again. True when the name shown changed.
  bool follow_info_name();
  // Where the dialog's download is written, once the free name shown is settled:
  // answered for the folder and the name in the dialog, and taken by no row or
  // job since (a taken one is asked for again). The path of a row it replaces
  // counts as free when nothing else holds it.
  std::optional<std::filesystem::path> settled_info_destination();
  std::filesystem::path destination_folder(std::string_view url, std::string_view name) const;
  // The queue new rows join: the one the side panel shows, else the main queue.
  std::uint32_t shown_queue() const { return list_filter.kind == ListFilter::Kind::Queue ? list_filter.value : 0; }

  void remove_downloads(std::span<const std::uint64_t> ids, bool delete_files);
  // settings.json written off the drawing thread (a failure shows through the store).
  void save_settings();
  // Whether every settings save finished since the last call worked; nothing when none did.
  std::optional<bool> take_settings_outcome();
  // Rows of queues that are no longer in the settings go to the main queue; those
  // queues stop.
  void forget_missing_queues();
  // grab_projects.json read, edited and written off the drawing thread, in the
  // order asked; the list as it then stands goes into `result` (either may be empty).
  void edit_grab_projects(std::function<bool(std::vector<store::GrabProject>&)> edit,
                          std::shared_ptr<jobs::Slot<std::vector<store::GrabProject>>> result);
  // A body on a thread of its own (the tests hold it); false when none could start.
  bool start_thread(std::function<void()> body) { return env_.start_thread(std::move(body)); }
  // A fresh ZIP window over the archive (any open one is dropped) and its listing thread.
  void open_zip_window(const std::string& url, const Headers& headers, const std::string& folder);

  // Queues: Stopped and Error members wait again and the queue runs; stopping sends
  // its running members back to Queued and drops its end action.
  void start_queue(std::uint32_t id);
  void stop_queue(std::uint32_t id);
  // The countdown's end: saves the list and the settings, then exits, suspends,
  // hibernates or powers off (the last three through logind).
  void run_end_action(store::EndAction action);

  // The completion command for a finished download (a notice when it cannot start),
  // and the notification POST, on a thread of its own; error set: a failed download.
  void run_completion_command(const HookContext& ctx, std::uint64_t id, double frame_now);
  void send_notification(const std::optional<std::string>& error, const HookContext& ctx,
                         const std::string& message);

  // Whether a virus scanner is installed: looked for once, off the drawing thread
  // (the search reads the disk), the same look a scan after a download takes; none
  // until that answer came.
  std::optional<bool> virus_scanner_installed();

  // The speed limit the timed rules give now; when it differs from the one in force,
  // every running job restarts with it. Saves the settings either way.
  std::uint64_t limit_from_rules();
  void apply_limit_schedule();

  // The control channel's inbox, once a frame after the tick.
  void handle_inbox();
  void handle_pending_adds();
  void open_info_for(const PendingAdd& add);

  // The address list written to, or read from, a file the user chooses; the
  // outcome comes back through `list_files` and is handled once a frame.
  void export_list();
  void import_list();
  // The desktop's folder chooser, opened at `start` (empty: its own choice); a chosen
  // folder lands in folder_picks under `target`.
  void choose_folder(std::string target, const std::filesystem::path& start);
  // Every chooser of the core goes through here: with none on the desktop, `chosen`
  // gets none and a card says so.
  void ask_file(const FileChoice& choice, FileChosen chosen);
  void handle_list_files();
  // What was dropped on the window since the last frame: one address is added
  // as if typed, several open the batch window, none gives a notice. Dropped list
  // files are read on a thread of their own; the drops are handled in their order.
  void handle_dropped_items();

  // The notification-area icon (when the settings want it) and the frame's steps for it.
  void start_tray();
  void drain_tray_commands(ui::Actions& actions);
  // The first frame of a start with --arka: into the tray when there is one.
  void apply_start_hidden();
  // The user asked to close the window: into the tray when it may, else
  // exit_requested is set and the program ends after the frame.
  void handle_close_request();

  store::Item* find(std::uint64_t id);
  const store::Item* find(std::uint64_t id) const;
  // The box that protects stored passwords, fetched once on a thread of its own at
  // start (the keyring may take long to answer); none until it is there, and none
  // when neither the keyring nor a key file can hold the key. Never waits.
  const store::SecretBox* secret_box();
  // True while the fetch of the box has not ended.
  bool secrets_pending();
  const std::filesystem::path& data_folder() const { return env_.data_folder; }
  const ControlServer* control_server() const { return server_.get(); }
  Clock& clock() { return *env_.clock; }
  Desktop& desktop() { return *env_.desktop; }
  // The desktop's repaint for the core's own threads: once the App is gone it does
  // nothing, so a thread that outlives the App never calls a desktop gone with it.
  std::function<void()> repaint_from_thread() const;
  // Waits for the background save in flight (tests, exit).
  void flush_saves();
  // Job threads still alive.
  std::size_t live_jobs() const { return live_jobs_->count(); }
  bool wait_jobs_idle(std::chrono::milliseconds timeout) { return live_jobs_->wait_idle(timeout); }
  // For a change the next start reads the disk by, which a kill must not undo: a new
  // row (the bridge may start the program with the capture and it may die at once),
  // a row that starts, finishes, takes another file name or address, or leaves.
  // Saved by the next tick, which is asked for now; not at once, as a caller may
  // still fill in the row (a ZIP entry's record). Mere progress keeps the 2 s rhythm.
  void save_by_next_tick();

 private:
  explicit App(AppEnv env);
  void load();
  // The information dialog's free name for `asked`, on a thread of its own.
  void ask_free_name(const std::filesystem::path& asked);
  bool info_path_free(const std::filesystem::path& path) const;
  void open_control_channel();
  void crash_startup();
  void handle_command_line();
  void start_vpn_list();

  // tick phases
  void sample_and_reap(std::vector<std::tuple<JobResult, std::uint64_t, Control>>& finished,
                       std::chrono::steady_clock::time_point now);
  void account_bytes();
  void apply_quota();
  void copy_progress_into_rows();
  void handle_finished(const JobResult& result, std::uint64_t id, Control control, double frame_now);
  void net_wait_pass();
  void take_sync_results();
  void start_sync_checks();
  void start_after_download(const store::Item& row);
  void after_download_notices(double frame_now);
  void watch_clipboard();
  void progress_queues(double frame_now);
  void scheduler_minute();
  void arm_wake_timer(const LocalTime& t);
  void poll_pending_removals();
  // The files of a removal whose job has ended; a row running on the same file keeps them.
  void delete_removed_files(const PendingRemoval& r);
  // D, D.part and D.part.kvd go with the next save, once the list without their row
  // is on the disk; until then a start on D waits as for a removal's job.
  void delete_after_save(const std::filesystem::path& dest);
  // What the saver deleted: its failures for the card, its starts that waited.
  void take_deletions();
  // The starts that waited for a removal on their file, now free.
  void start_after_removals();
  bool removal_holds(const std::filesystem::path& dest) const;
  void save_if_due(std::chrono::steady_clock::time_point now);
  SaveRequest lists_to_save();
  void cards_and_expiry(double frame_now);

  std::uint64_t take_id();
  // A card with the reason when the folder is no full path (a row there would be
  // written wherever the program was started); true then.
  bool refuse_folder(const std::filesystem::path& folder);
  // Rows whose destination was chosen (a refused one holds its folder instead) join
  // the list in `queue`; one id each, 0 for the refused.
  std::vector<std::uint64_t> add_named_rows(std::vector<store::Item> rows, std::uint32_t queue, bool start);
  // A batch named on a thread of its own, for the tick to add; its queue then starts.
  struct NamedBatch {
    std::vector<store::Item> rows;
    std::vector<std::string> names;  // the name each row asked for
    std::uint32_t queue = 0;
  };
  void take_named_batches();
  // The rows of a batch, each with its destination chosen among `taken` (a folder that
  // is no full path is kept instead); `chunk_lock` (the reservations') is held while a
  // chunk of names is chosen, none: the caller holds it.
  static std::vector<store::Item> named_rows(std::vector<NewDownload>& batch, jobs::TakenPaths& taken,
                                             std::mutex* chunk_lock);
  // The same against the list as it stands, in the frame.
  std::vector<store::Item> named_rows(std::vector<NewDownload>& batch);
  // A thread's batch meets the list as it is now: names taken meanwhile are chosen again.
  void settle_names(NamedBatch& batch);
  std::uint64_t add_item(const std::string& url, std::filesystem::path dest, const std::string& desc,
                         const std::optional<ProbeInfo>& probe, bool start, const Headers& headers,
                         const std::string& sha256, const std::vector<std::string>& mirrors);
  std::string reveal(std::string_view stored);
  void start_key_fetch();
  // Downloads that need a stored password, held until the box is there.
  void start_key_waiters();
  // Once the key is there, the list and the grab projects as an older program left
  // them (readable by others, secrets in the clear) are written sealed at once.
  void reseal_old_files();
  bool reseal_due_ = true;
  bool list_unsealed_ = false;
  bool settings_unsealed_ = false;
  std::shared_ptr<jobs::Slot<std::optional<store::SecretBox>>> key_fetch_;
  std::set<std::uint64_t> key_waiters_;
  // Forgets a put-off start of the id (key wait, removal wait).
  void drop_put_off_start(std::uint64_t id);
  // Ends the id's wait for the network; its row, no longer retried, takes `status`.
  void end_network_wait(std::uint64_t id, store::ItemStatus status);
  DownloadOptions config_for(std::string_view url, const Headers& headers, Target target);
  // The list's destinations (and the running jobs' names); with list_folders the
  // disk is read once per folder, for batches.
  jobs::TakenPaths taken_paths(bool list_folders = false) const;

  // Start-up: the notice of a start by the update, then (later) the daily automatic check.
  bool started_by_update() const;
  void note_update_done();
  void start_automatic_update_check();
  // Start-up, on a thread of its own: an install that did not end settled and what
  // the update left, then what killed runs left in the data folder and beside the
  // list's archives.
  void sweep_leftovers();
  // Ready once the start has settled an earlier install: a new one waits for it.
  std::shared_future<void> update_settled_;

  void read_dropped_files(std::vector<std::filesystem::path> paths, std::shared_ptr<jobs::Slot<std::string>> text);
  void handle_dropped_text(const std::string& text);

  AppEnv env_;
  std::filesystem::path program_file_;
  Desktop null_desktop_;
  struct RepaintLink;
  std::shared_ptr<RepaintLink> repaint_link_;
  std::vector<std::uint64_t> ids_in_use_;  // every id this run met, sorted: a map of them costs several times more
  std::shared_ptr<jobs::NameReservations> reservations_ = std::make_shared<jobs::NameReservations>();
  std::shared_ptr<jobs::Mailbox<NamedBatch>> named_batches_ = std::make_shared<jobs::Mailbox<NamedBatch>>();
  std::shared_ptr<jobs::LiveJobs> live_jobs_ = std::make_shared<jobs::LiveJobs>();
  // Of those, the ones that write the user's files (transfers, unpacking): the exit
  // waits for these only, never for a probe or a post.
  std::shared_ptr<jobs::LiveJobs> file_jobs_ = std::make_shared<jobs::LiveJobs>();
  std::stop_source after_download_stop_;
  std::shared_ptr<ScannerLookup> scanner_lookup_ = std::make_shared<ScannerLookup>();
  bool scanner_asked_ = false;  // a thread of its own looks
  std::unique_ptr<BackgroundSaver> saver_;
  std::unique_ptr<ControlServer> server_;
  // The texts of the drops not handled yet, oldest first; a file drop's comes from its thread.
  std::deque<std::shared_ptr<jobs::Slot<std::string>>> drop_texts_;
  bool exited_ = false;
  friend struct AppTestAccess;
};

// The Basic credentials of a login go only to the host they belong to: over
// https. (The engine drops them itself on redirects to another origin and for mirrors.)
bool may_send_login(std::string_view url);

// Letters, digits and "-._~" stay; every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// What a download's options are built from, besides the address and its headers.
struct ConfigInputs {
  const store::Settings& settings;
  std::uint64_t effective_limit_kbs = 0;
  std::optional<std::string> system_proxy;  // read for the system proxy mode only
  std::optional<std::string> system_pac;
  std::function<std::string(std::string_view)> reveal;  // a stored password in the clear
};
// The options of one request to `url`. A login and the given headers are for this
// address's own origin: nothing built for one address is reused for another.
DownloadOptions build_job_config(const ConfigInputs& in, std::string_view url, const Headers& headers,
                                 Target target = Target::Site);

// The manual proxy of the settings as an address, the password revealed by `reveal`;
// without the login when the proxy is a list server or a public one.
std::optional<std::string> proxy_url(const store::Settings& s,
                                     const std::function<std::string(std::string_view)>& reveal);

// D, D.part and D.part.kvd deleted; the paths that could not be (a missing file is fine).
// A folder the user gave for downloads is usable only as a full path: a blank or
// relative one would be resolved against wherever the program was started.
bool is_full_folder(std::string_view text);

std::vector<std::string> delete_partial_files(const std::filesystem::path& dest);
// Only D.part and D.part.kvd: a download made afresh keeps the finished file until
// the new copy renames over it.
std::vector<std::string> delete_work_files(const std::filesystem::path& dest);

// Ends the process after on_exit has saved: no static is destroyed while a job
// thread that did not stop in time may still use it.
[[noreturn]] void end_process(int code);

// The text trimmed when it is exactly 64 hexadecimal digits, lower-cased; else nothing.
std::optional<std::string> normalize_sha256(std::string_view text);

// {dosya}, {klasor}, {ad}, {adres} (without the address's password), {boyut}
// replaced one after the other.
std::string expand_hook_template(std::string_view text, const HookContext& ctx);
// The words of a command line: white space separates, double quotes group (and
// are dropped), "" is an empty word.
std::vector<std::string> split_command_words(std::string_view text);
UrlHostPath split_url_host_path(std::string_view address);
NotifyKind webhook_kind(std::string_view address);
std::string_view notify_kind_name(NotifyKind kind);
// The body and content type the address's service takes.
NotificationPost notification_post(std::string_view address, const std::optional<std::string>& error,
                                   const HookContext& ctx, std::string_view message);

// The extension clipboard capture looks at: after the last "/" of the address cut at
// its first "?" or "#", the text after the last "." of a name that does not start
// with its only dot; lower case; empty when none.
std::string capture_extension(std::string_view address);
// Whether the extension (lower case) is in the list (white space, "," or ";"
// between entries, leading dots and letter case ignored).
bool extension_listed(std::string_view list, std::string_view extension);

// A probe's size and entity tag joined by "|"; empty when it gave neither.
std::string server_stamp(const ProbeInfo& probe);
// Seconds between two checks of a server copy: 60 for 0, at most 30 days.
std::uint64_t sync_interval(std::uint64_t sync_minutes);

// Seconds from local time t until the wake timer is due for the nearest enabled
// schedule start (about a minute ahead, at least 30 s); none without one.
std::optional<std::uint64_t> wake_timer_delay(const store::Settings& s, const LocalTime& t);

// Two-digit day.month.year hour:minute.
std::string last_try_text(const LocalTime& t);

}  // namespace kvd::app
