/*
 * Maps the download list to and from downloads.json and prepares a loaded list for a new run.
 * Secrets are sealed into one blob per row on saving and opened again on loading when a box is
 * given. After loading, settle_loaded_downloads takes progress from the resume files, then repairs
 * queues and statuses and picks the next id. read_resume_progress reads the disk for each
 * unfinished row of known size, while settle_loaded_rows works in memory alone.
 */
#include "gui/store/downloads.h"

#include <algorithm>
#include <utility>

#include "base/names.h"
#include "base/text.h"
#include "gui/store/data_file.h"
#include "gui/store/sealed.h"

namespace kvd::store {

namespace {
// One name per ItemStatus value, in the order of the enum: change the two together.
constexpr std::array<std::string_view, 5> kStatusNames{"Queued", "Stopped", "Downloading", "Done", "Error"};
}

std::span<const std::string_view> json_names(ItemStatus) { return kStatusNames; }

const json::Record<Entry>& Entry::json_record() {
  using json::required;
  static const auto r = json::Record<Entry>("Entry")
                            .field("name", &Entry::name, required)
                            .field("method", &Entry::method, required)
                            .field("flags", &Entry::flags, required)
                            .field("crc", &Entry::crc, required)
                            .field("comp_size", &Entry::comp_size, required)
                            .field("size", &Entry::size, required)
                            .field("offset", &Entry::offset, required);
  return r;
}

// The quoted keys are the stored form and need not match the member names; renaming one breaks the
// link to files already written. The record is built once, at the first call.
const json::Record<Item>& Item::json_record() {
  using json::omit_empty;
  using json::required;
  static const auto r = json::Record<Item>("Item")
                            .field("id", &Item::id, required)
                            .field("url", &Item::url, required)
                            .field("dest", &Item::dest, required)
                            .field("size", &Item::size, json::required_in_array)
                            .field("done", &Item::done, required)
                            .field("status", &Item::status, required)
                            .field("error", &Item::error)
                            .field("desc", &Item::desc)
                            .field("last_try", &Item::last_try)
                            .field("resumable", &Item::resumable)
                            .field("in_queue", &Item::in_queue)
                            .field("queue", &Item::queue)
                            .field("limit_kbs", &Item::limit_kbs)
                            .field("open_when_done", &Item::open_when_done)
                            .field("headers", &Item::headers)
                            .field("sync", &Item::sync)
                            .field("stamp", &Item::stamp)
                            .field("last_sync", &Item::last_sync)
                            .field("sha256", &Item::sha256)
                            .field("verified", &Item::verified)
                            .field("relinked", &Item::relinked)
                            .field("mirrors", &Item::mirrors, omit_empty)
                            .field("content_sha", &Item::content_sha, omit_empty)
                            .field("zip_entry", &Item::zip_entry, omit_empty)
                            .field("sealed", &Item::sealed, omit_empty);
  return r;
}

std::vector<Item> load_downloads(const std::filesystem::path& data_folder, const SecretBox* box) {
  auto items = load_list_file<Item>(data_folder, kDownloadsFile);
  // Without a box the rows keep their blob in sealed, and open_sealed_rows can be called later.
  if (box) open_sealed_rows(items, *box);
  return items;
}

// items is taken by value because sealing edits the rows: the caller's list keeps its readable
// secrets.
bool save_downloads(const std::filesystem::path& data_folder, std::vector<Item> items, const SecretBox* box) {
  for (Item& row : items) seal_secrets(row.url, &row.headers, row.sealed, box);
  return save_data_file(data_folder, kDownloadsFile, data_file_text(items));
}

bool downloads_unsealed(const std::filesystem::path& data_folder, std::span<const Item> rows) {
  // The file's mode is tested first, which can spare the walk over the rows. Pass rows that no box
  // has opened, since an opened row holds its secrets in the clear and would give true.
  return readable_by_others(data_folder, kDownloadsFile) ||
         std::ranges::any_of(rows, [](const Item& row) { return holds_plain_secret(row.url, &row.headers); });
}

void open_sealed_rows(std::vector<Item>& items, const SecretBox& box) {
  for (Item& row : items) open_secrets(row.url, &row.headers, row.sealed, box);
}

std::optional<std::vector<ByteRange>> resume_missing_ranges(const std::filesystem::path& dest) {
  std::filesystem::path state = dest;
  // Appended to the whole name, not put in place of the extension: "a.iso" has "a.iso.part.kvd".
  state += ".part.kvd";
  auto text = read_data_file(state.parent_path(), state.filename().native());
  if (!text) return std::nullopt;
  auto v = json::parse(*text);
  if (!v || !v->if_object()) return std::nullopt;
  const json::Value* remaining = v->find("remaining");
  if (!remaining || !remaining->if_array()) return std::nullopt;
  std::vector<ByteRange> ranges;
  ranges.reserve(remaining->if_array()->size());
  for (const auto& pair : *remaining->if_array()) {
    const auto* a = pair.if_array();
    // One malformed pair discards the whole list, since a shortened one would make the download
    // look further along than it is. An empty list is valid and means nothing is missing.
    if (!a || a->size() != 2 || !(*a)[0].as_u64() || !(*a)[1].as_u64()) return std::nullopt;
    ranges.emplace_back(*(*a)[0].as_u64(), *(*a)[1].as_u64());
  }
  return ranges;
}

namespace {

// The bytes still missing by the resume file beside `dest`, when it says.
std::optional<std::uint64_t> missing_bytes(const std::filesystem::path& dest) {
  auto ranges = resume_missing_ranges(dest);
  if (!ranges) return std::nullopt;
  std::uint64_t missing = 0;
  // Empty or reversed ranges add nothing, and the sum stops at UINT64_MAX instead of wrapping. [0,
  // 100] and [500, 600] give 200.
  for (auto [start, end] : *ranges)
    if (end > start) missing = end - start > UINT64_MAX - missing ? UINT64_MAX : missing + (end - start);
  return missing;
}

}  // namespace

void read_resume_progress(std::vector<Item>& items) {
  // Rows that are done, of unknown size or without a usable resume file keep their stored
  // progress. With size 1000 and 200 missing, done becomes 800; if at least the whole size is
  // missing it becomes 0, as the subtraction would wrap.
  for (auto& item : items)
    if (item.status != ItemStatus::Done && item.size)
      if (auto missing = missing_bytes(item.dest)) item.done = *missing >= *item.size ? 0 : *item.size - *missing;
}

std::uint64_t settle_loaded_rows(std::vector<Item>& items, std::span<const Queue> queues) {
  std::uint64_t top = 0;
  for (auto& item : items) {
    top = std::max(top, item.id);
    // Queue 0 is the main queue and is not looked up, so it need not be in queues.
    if (item.queue != 0 && !find_queue(queues, item.queue)) item.queue = 0;
    if (item.status == ItemStatus::Downloading) item.status = ItemStatus::Stopped;
  }
  // Ids 3, 7 and 5 give 8, and an empty list gives 1. At the largest id the value stays there
  // rather than wrapping to 0.
  return top == UINT64_MAX ? top : top + 1;
}

std::uint64_t settle_loaded_downloads(std::vector<Item>& items, std::span<const Queue> queues) {
  // The halves do not depend on each other's order: the first only asks whether a row is Done, and
  // the second never changes that.
  read_resume_progress(items);
  return settle_loaded_rows(items, queues);
}

std::vector<std::string> split_mirrors(std::string_view text) {
  std::vector<std::string> kept;
  for (std::string_view piece : split_unicode_space(text)) {
    if (piece.size() < 11 || !is_download_url(piece)) continue;
    // Equality is by exact bytes, and the order of the text is kept. The linear search suits the
    // short lists of a mirrors box.
    if (std::find(kept.begin(), kept.end(), piece) == kept.end()) kept.emplace_back(piece);
  }
  return kept;
}

}  // namespace kvd::store
