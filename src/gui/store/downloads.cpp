#include "gui/store/downloads.h"

#include <algorithm>
#include <utility>

#include "base/address.h"
#include "base/names.h"
#include "base/text.h"
#include "gui/store/data_file.h"
#include "gui/store/secret.h"

namespace kvd::store {

namespace {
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

namespace {

// The captured headers that sign the user in.
bool is_credential_header(std::string_view name) {
  return iequals(name, "Cookie") || iequals(name, "Authorization") || iequals(name, "Proxy-Authorization");
}

// What a row's blob holds: the whole address, and each credential header with its
// place in the row's list.
struct SealedHeader {
  std::uint64_t at = 0;
  std::string name;
  std::string value;
  static const json::Record<SealedHeader>& json_record() {
    static const auto r = json::Record<SealedHeader>("SealedHeader")
                              .field("at", &SealedHeader::at, json::required)
                              .field("name", &SealedHeader::name, json::required)
                              .field("value", &SealedHeader::value, json::required);
    return r;
  }
};

struct RowSecrets {
  std::string url;
  std::vector<SealedHeader> headers;
  static const json::Record<RowSecrets>& json_record() {
    static const auto r = json::Record<RowSecrets>("RowSecrets")
                              .field("url", &RowSecrets::url, json::required)
                              .field("headers", &RowSecrets::headers);
    return r;
  }
};

// The row made as the file keeps it: no secret outside the blob.
void seal_row(Item& row, const SecretBox* box) {
  const bool credential_header = std::any_of(row.headers.begin(), row.headers.end(),
                                             [](const auto& h) { return is_credential_header(h.first); });
  if (!credential_header && row.url.find('@') == std::string::npos) return;  // the common row, at once
  std::string bare = address_without_password(row.url);
  if (bare == row.url && !credential_header) return;
  RowSecrets secrets{std::exchange(row.url, std::move(bare)), {}};
  std::vector<std::pair<std::string, std::string>> kept;
  for (std::size_t i = 0; i < row.headers.size(); ++i) {
    auto& [name, value] = row.headers[i];
    if (is_credential_header(name))
      secrets.headers.push_back({i, std::move(name), std::move(value)});
    else
      kept.push_back(std::move(row.headers[i]));
  }
  row.headers = std::move(kept);
  // Secrets that cannot be protected stay out of the file; a blob read earlier stays.
  if (box)
    if (auto blob = box->protect(json::write(secrets))) row.sealed = base64_encode(*blob);
}

void open_row(Item& row, const SecretBox& box) {
  if (row.sealed.empty()) return;
  auto blob = base64_decode(row.sealed);
  auto plain = blob ? box.unprotect(*blob) : std::nullopt;
  if (!plain) return;
  auto secrets = json::read<RowSecrets>(*plain);
  if (!secrets) return;
  row.sealed.clear();
  // Made for the address the row had before it was changed: not this one's.
  if (address_without_password(secrets->url) != row.url) return;
  row.url = std::move(secrets->url);
  for (auto& h : secrets->headers) {
    const auto at = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(h.at, row.headers.size()));
    row.headers.insert(row.headers.begin() + at, {std::move(h.name), std::move(h.value)});
  }
}

}  // namespace

std::vector<Item> load_downloads(const std::filesystem::path& data_folder, const SecretBox* box) {
  auto items = load_data_file<std::vector<Item>>(data_folder, kDownloadsFile).value_or(std::vector<Item>{});
  if (box) open_sealed_rows(items, *box);
  return items;
}

bool save_downloads(const std::filesystem::path& data_folder, std::vector<Item> items, const SecretBox* box) {
  for (Item& row : items) seal_row(row, box);
  return save_data_file(data_folder, kDownloadsFile, data_file_text(items));
}

void open_sealed_rows(std::vector<Item>& items, const SecretBox& box) {
  for (Item& row : items) open_row(row, box);
}

std::optional<std::vector<ByteRange>> resume_missing_ranges(const std::filesystem::path& dest) {
  std::filesystem::path state = dest;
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
  for (auto [start, end] : *ranges)
    if (end > start) missing = end - start > UINT64_MAX - missing ? UINT64_MAX : missing + (end - start);
  return missing;
}

}  // namespace

std::uint64_t settle_loaded_downloads(std::vector<Item>& items, std::span<const Queue> queues) {
  std::uint64_t top = 0;
  for (auto& item : items) {
    top = std::max(top, item.id);
    if (item.queue != 0 && !find_queue(queues, item.queue)) item.queue = 0;
    if (item.status == ItemStatus::Done) continue;
    if (item.status == ItemStatus::Downloading) item.status = ItemStatus::Stopped;
    if (item.size)
      if (auto missing = missing_bytes(item.dest)) item.done = *missing >= *item.size ? 0 : *item.size - *missing;
  }
  return top == UINT64_MAX ? top : top + 1;
}

std::vector<std::string> split_mirrors(std::string_view text) {
  std::vector<std::string> kept;
  for (std::string_view piece : split_unicode_space(text)) {
    if (piece.size() < 11 || !is_download_url(piece)) continue;
    if (std::find(kept.begin(), kept.end(), piece) == kept.end()) kept.emplace_back(piece);
  }
  return kept;
}

}  // namespace kvd::store
