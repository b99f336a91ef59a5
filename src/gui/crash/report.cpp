/*
 * Builds a crash record from build, system and thread data, saves it as indented JSON among the
 * pending reports and, once the user agrees, moves it in compact form to the approved folder. A
 * report keeps its file name through that move, while its order in a list comes from the time
 * stored inside it. One listing function serves whichever folder it is given and deletes surplus
 * old reports as it reads, so calling it changes the disk. Disk errors are swallowed throughout,
 * and a report that can't be handled is left out or left where it is.
 */
#include "gui/crash/report.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "base/version.h"
#include "gui/crash/build_info.h"
#include "gui/i18n/i18n.h"
#include "gui/winsys/os_version.h"

namespace kvd::crash {

namespace {

constexpr std::size_t kKeep = 10;
constexpr std::size_t kNoteChars = 2000;

// A clock set before 1970 gives 0 here, since casting a negative count would yield a huge unsigned
// time that sorts as the newest report.
std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

// The file is made new (never an existing one truncated), so two reports of
// one second both survive.
bool write_new(const std::filesystem::path& path, std::string_view text) {
  // O_EXCL makes the open fail with EEXIST when the name is taken, and write_report reads that
  // errno to decide whether to try another name. Mode 0600 limits the file to its owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  UniqueFd owned(fd);
  return write_all_fd(fd, text).has_value();
}

}  // namespace

const json::Record<Report>& Report::json_record() {
  // Built once, on the first call. The order of these fields is the key order of the JSON and the
  // position of each value in the array form, so moving one changes how array input is read.
  static const auto r = json::Record<Report>("Report")
                            .field("version", &Report::version)
                            .field("git", &Report::git)
                            .field("build", &Report::build)
                            .field("os", &Report::os)
                            .field("lang", &Report::lang)
                            .field("time", &Report::time)
                            .field("kind", &Report::kind)
                            .field("thread", &Report::thread)
                            .field("message", &Report::message)
                            .field("location", &Report::location)
                            .field("note", &Report::note);
  return r;
}

std::string current_thread_name() {
  // On Linux the main thread's kernel id equals the process id.
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char name[32] = {};
  char main_name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == 0) return "?";
  // A thread nobody named carries the program's name, inherited from the main thread.
  if (auto comm = read_file("/proc/self/comm")) {
    // The kernel ends this file with a newline, which would spoil the comparison below. At most 31
    // bytes are copied, so the zero-filled buffer stays terminated. If the file can't be read,
    // main_name stays empty and the thread's name is returned as it is.
    std::string_view c = trim_ascii(*comm);
    std::copy_n(c.data(), std::min(c.size(), sizeof main_name - 1), main_name);
  }
  if (std::string_view(name) == main_name) return "?";
  return name;
}

Report Report::make(std::string_view kind) {
  Report r;
  r.version = VERSION;
  r.git = build_git();
  r.build = build_date();
  r.os = winsys::windows_version_text();
  r.lang = current_language();
  r.time = unix_now();
  r.kind = kind;
  r.thread = current_thread_name();
  return r;
}

std::string serialize(const Report& report) { return json::write(report); }

std::string report_to_pretty_json(const Report& report) { return json::write(report, json::Style::Pretty); }

std::optional<Report> parse_report(std::string_view text) {
  auto r = json::read<Report>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::filesystem::path reports_dir(const std::filesystem::path& data) { return data / "hata_raporlari"; }

std::filesystem::path approved_reports_dir(const std::filesystem::path& data) { return reports_dir(data) / "onayli"; }

void write_report(const std::filesystem::path& data, const Report& report) {
  const std::filesystem::path folder = reports_dir(data);
  std::error_code ec;
  // The result isn't checked: without the folder the opens below fail too, and the function
  // returns with nothing written.
  std::filesystem::create_directories(folder, ec);
  const std::string stem = std::to_string(report.time) + "_" + std::to_string(::getpid());
  const std::string text = report_to_pretty_json(report);
  if (write_new(folder / (stem + ".json"), text)) return;
  // With time 1700000000 and pid 4321 the names tried are 1700000000_4321.json, then
  // 1700000000_4321_2.json up to _99. If all are taken the report is dropped.
  for (int n = 2; n < 100; ++n) {
    if (write_new(folder / (stem + "_" + std::to_string(n) + ".json"), text)) return;
    // Only a taken name justifies the next number; another error, such as a missing folder, would
    // just repeat.
    if (errno != EEXIST) return;
  }
}

std::vector<ListedReport> list_reports(const std::filesystem::path& folder) {
  std::vector<ListedReport> listed;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that doesn't exist yet simply gives an empty list.
  if (ec) return listed;
  for (const auto& entry : it) {
    const std::filesystem::path& path = entry.path();
    // ".json" alone is a hidden name, not an extension.
    if (path.extension() != ".json" || path.filename() == ".json") continue;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    auto text = read_file(path);
    if (!text) continue;
    // A file that doesn't parse never enters the list, so it doesn't count towards the ten either.
    if (auto report = parse_report(*text)) listed.emplace_back(path, std::move(*report));
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ListedReport& a, const ListedReport& b) { return a.second.time < b.second.time; });
  if (listed.size() > kKeep) {
    // With 13 readable reports drop is 3: the three oldest, at the front after sorting, are
    // deleted and 10 are returned. One whose deletion fails still leaves the list and is tried
    // again at the next listing.
    const std::size_t drop = listed.size() - kKeep;
    for (std::size_t i = 0; i < drop; ++i) {
      std::error_code ignored;
      std::filesystem::remove(listed[i].first, ignored);
    }
    listed.erase(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  return listed;
}

void approve_reports(const std::filesystem::path& data, const std::vector<ListedReport>& reports,
                     std::string_view note) {
  const std::filesystem::path folder = approved_reports_dir(data);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    Report copy = reports[i].second;
    // Trimming comes before the cut, so leading blanks don't use up the limit. The other reports
    // keep the note they already had.
    if (i + 1 == reports.size()) copy.note = std::string(first_code_points(trim_unicode_space(note), kNoteChars));
    const std::filesystem::path name = reports[i].first.filename();
    if (name.empty()) continue;
    AtomicWrite once;
    once.retry_rename = false;
    // The approved copy is written before the pending file is removed, so an end of the process in
    // between leaves the report twice rather than not at all.
    if (!write_atomic(folder / name, serialize(copy), once)) continue;
    std::error_code ignored;
    std::filesystem::remove(reports[i].first, ignored);
  }
}

}  // namespace kvd::crash
