/*
 * Keeps a short log of failed downloads by reading the whole file, adding one entry, dropping the
 * oldest and writing everything back. Each write starts from what read_error_log could parse, so
 * lines it skipped do not survive the next one. Nothing locks the file between the read and the
 * write, so calls must not overlap.
 */
#include "gui/crash/error_log.h"

#include "base/files.h"
#include "base/text.h"
#include "gui/crash/scrub.h"

namespace kvd::crash {

namespace {

constexpr std::size_t kKeep = 50;
constexpr std::size_t kHostChars = 120;
constexpr std::size_t kErrorChars = 300;

}  // namespace

const json::Record<HataKaydi>& HataKaydi::json_record() {
  static const auto r = json::Record<HataKaydi>("HataKaydi")
                            .field("zaman", &HataKaydi::zaman, json::required)
                            .field("sunucu", &HataKaydi::sunucu, json::required)
                            .field("hata", &HataKaydi::hata, json::required);
  return r;
}

std::filesystem::path error_log_path(const std::filesystem::path& data) { return data / "hata_gunlugu.jsonl"; }

std::string error_log_host(std::string_view address) {
  std::string_view rest = address;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    if (auto close = rest.find(']'); close != std::string_view::npos) rest = rest.substr(0, close + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  std::string host;
  for (char c : rest) host += ascii_lower(c);
  return std::string(first_code_points(utf8_lossy(host), kHostChars));
}

std::vector<HataKaydi> read_error_log(const std::filesystem::path& data) {
  std::vector<HataKaydi> entries;
  auto text = read_file(error_log_path(data));
  // One invalid byte anywhere makes the whole log read as empty.
  if (!text || !valid_utf8(*text)) return entries;
  std::string_view all = *text;
  if (all.ends_with('\n')) all.remove_suffix(1);
  for (std::string_view line : split_lines(all)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto entry = json::read<HataKaydi>(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

void log_download_error(const std::filesystem::path& data, std::string_view address, std::string_view error,
                        std::uint64_t unix_now) {
  std::vector<HataKaydi> entries = read_error_log(data);
  // Scrubbing comes before the cut, so the cut cannot split something scrub_text would have
  // matched.
  entries.push_back({unix_now, error_log_host(address),
                     std::string(first_code_points(scrub_text(error), kErrorChars))});
  // With 51 entries the first one, the oldest, goes.
  if (entries.size() > kKeep) entries.erase(entries.begin(), entries.end() - kKeep);
  std::string out;
  for (const auto& e : entries) {
    out += json::write(e);
    out += '\n';
  }
  // Replaced whole, so a full disk keeps the old log rather than an empty one.
  AtomicWrite how;
  how.owner_only = true;
  (void)write_atomic(error_log_path(data), out, how);
}

}  // namespace kvd::crash
