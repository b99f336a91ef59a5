#pragma once
// Crash reports: the record, its two JSON forms, and the folders of pending and
// approved reports in the data folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace kvd::crash {

struct Report {
  std::string version;
  std::string git;
  std::string build;
  std::string os;
  std::string lang;
  std::uint64_t time = 0;
  std::string kind;  // "panic" or "windows" (a fatal signal)
  std::string thread;
  std::string message;
  std::string location;
  std::string note;

  // Filled from the build, the system and the calling thread; message,
  // location and note stay empty.
  static Report make(std::string_view kind);
  static const json::Record<Report>& json_record();
  friend bool operator==(const Report&, const Report&) = default;
};

// The upload's body and the approved form: compact, every key in order.
std::string serialize(const Report& report);
// The pending form, two-space indent.
std::string report_to_pretty_json(const Report& report);
// Either form, or an array of the values in field order; missing keys take their defaults.
std::optional<Report> parse_report(std::string_view text);

// The name of the calling thread as a report gives it: "main" for the program's
// main thread, "?" for another thread without a name of its own.
std::string current_thread_name();

std::filesystem::path reports_dir(const std::filesystem::path& data);
std::filesystem::path approved_reports_dir(const std::filesystem::path& data);

// "<time>_<pid>.json" in the reports folder, pending form. A second report of the
// same second gets "<time>_<pid>_2.json" and so on, so none replaces another.
// Failures are silent.
void write_report(const std::filesystem::path& data, const Report& report);

using ListedReport = std::pair<std::filesystem::path, Report>;
// The readable reports of one folder (subfolders not entered), oldest first; all
// but the newest 10 are deleted. Unreadable files are skipped and kept.
std::vector<ListedReport> list_reports(const std::filesystem::path& folder);

// Moves pending reports into the approved folder in compact form, the note
// (trimmed, at most 2000 characters) on the last one. A report that cannot be
// written stays pending.
void approve_reports(const std::filesystem::path& data, const std::vector<ListedReport>& reports,
                     std::string_view note);

}  // namespace kvd::crash
