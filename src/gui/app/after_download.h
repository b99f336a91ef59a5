#pragma once
// After a download: the virus scan and the unpacking of a finished archive, on a
// one-shot thread that reports through two shared lists.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "gui/jobs/slot.h"

namespace kvd::app {

// Scan outcomes. No scanner: nothing could be asked, and nothing is reported as failed.
inline constexpr std::uint8_t SCAN_THREAT = 0;  // the file is gone (quarantined)
inline constexpr std::uint8_t SCAN_CLEAN = 1;
inline constexpr std::uint8_t SCAN_FAILED = 2;
inline constexpr std::uint8_t SCAN_NO_SCANNER = 3;

struct ScanResult {
  std::string name;
  std::uint8_t outcome = SCAN_CLEAN;
};

struct ExtractResult {
  std::string name;
  std::expected<std::filesystem::path, std::string> result;  // the folder, or the reason
};

// clamscan looked for on PATH at most once, by the first thread that needs the
// answer: the search reads the disk, so never the drawing thread.
class ScannerLookup {
 public:
  // The scanner's program and switches, empty when none is installed; the first
  // call looks, a call meanwhile waits for that look.
  const std::vector<std::string>& scanner();
  // The answer without looking: none until a look has ended.
  std::optional<bool> installed() const;

 private:
  std::once_flag once_;
  std::atomic<bool> known_{false};
  std::vector<std::string> scanner_;
};

struct AfterDownloadJob {
  std::filesystem::path path;
  std::string address;
  std::string referrer;
  std::string name;
  bool scan = false;
  bool extract = false;
  // The scanner's program and switches (the file is added after "--"); empty: none installed.
  std::vector<std::string> scanner;
  // When set, `scanner` is taken from it on the job's thread.
  std::shared_ptr<ScannerLookup> lookup;
  std::filesystem::path quarantine;  // where an infected file is moved
  std::shared_ptr<jobs::Mailbox<ScanResult>> scan_results;
  std::shared_ptr<jobs::Mailbox<ExtractResult>> extract_results;
  std::function<void()> repaint;
  // Requested at exit: an unpack under way stops and removes what it wrote.
  std::stop_token stop;
};

// The file name without its archive extension (.zip, .tar.gz, .7z, ...), letter case
// kept; none when the name is not an archive's or is the extension alone.
std::optional<std::string> archive_stem(const std::filesystem::path& path);

// clamscan from PATH with its switches; empty when it is not installed.
std::vector<std::string> find_virus_scanner();

// Scans (when asked), then unpacks into "stem" or "stem (n)" beside the file unless
// the scan found a threat. Archives are unpacked safely: nothing outside the folder,
// no links out of it, no owners, set-id bits or device files, and no more bytes than
// the archive declares, which must fit on the disk first. The files go into a hidden
// folder beside the target, renamed to it once all are written and on the disk: a
// failure or a stop leaves no folder, a power cut no half one.
void after_download_thread(AfterDownloadJob job);

}  // namespace kvd::app
