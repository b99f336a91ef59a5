#pragma once
// The download list of the windowed program, kept in downloads.json.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "gui/store/rules.h"

namespace kvd::store {

class SecretBox;

enum class ItemStatus { Queued, Stopped, Downloading, Done, Error };
std::span<const std::string_view> json_names(ItemStatus);

// One entry of a remote ZIP archive, as its central directory gives it.
struct Entry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t comp_size = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  static const json::Record<Entry>& json_record();
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Item {
  std::uint64_t id = 0;
  std::string url;
  std::filesystem::path dest;
  std::optional<std::uint64_t> size;
  std::uint64_t done = 0;
  std::string error;
  std::string desc;
  std::string last_try;
  // The small members side by side: one among the larger ones takes eight bytes,
  // in every row of a list that stays in memory.
  ItemStatus status = ItemStatus::Queued;
  std::uint32_t queue = 0;
  bool resumable = false;
  bool in_queue = false;
  bool open_when_done = false;
  bool sync = false;
  bool verified = false;
  bool relinked = false;
  std::uint64_t limit_kbs = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string stamp;
  std::uint64_t last_sync = 0;
  std::string sha256;
  std::vector<std::string> mirrors;
  std::string content_sha;
  std::optional<Entry> zip_entry;
  // The row's secrets as the file gave them, while no box has opened them: written
  // back as they are, so a run without the key loses none.
  std::string sealed;
  static const json::Record<Item>& json_record();
  friend bool operator==(const Item&, const Item&) = default;
};

// downloads.json in the folder: the rows that read (one that does not is left out
// and the file kept aside, data_file.h); empty when it is missing or no list. A row's secrets
// (the password in its address, the values of its Cookie, Authorization and
// Proxy-Authorization headers) are in the file only as one blob of the password box:
// rows come back whole when `box` opens it, else without them (the blob kept in `sealed`).
std::vector<Item> load_downloads(const std::filesystem::path& data_folder, const SecretBox* box = nullptr);
// Without a box, secrets not yet protected are left out of the file.
bool save_downloads(const std::filesystem::path& data_folder, std::vector<Item> items,
                    const SecretBox* box = nullptr);
// Whether downloads.json, whose rows as read (no box yet) are `rows`, is in an older
// program's form: readable by others, or a secret in the clear. Saved with a box, it is sealed.
bool downloads_unsealed(const std::filesystem::path& data_folder, std::span<const Item> rows);
// Puts back the secrets of rows read before the box was there. A blob made for
// another address than the row now has is dropped; one the box cannot open stays.
void open_sealed_rows(std::vector<Item>& items, const SecretBox& box);

// The list as read at start becomes the list of this run: a download found running
// is Stopped, an unfinished one of known size takes its progress from its resume
// file, one in a queue that no longer exists goes to the main queue. Returns the
// next free id.
std::uint64_t settle_loaded_downloads(std::vector<Item>& items, std::span<const Queue> queues);
// Its two halves: the resume files' part, which needs no settings and may run
// while the window opens, and the rest.
void read_resume_progress(std::vector<Item>& items);
std::uint64_t settle_loaded_rows(std::vector<Item>& items, std::span<const Queue> queues);

// [start, end) byte offsets.
using ByteRange = std::pair<std::uint64_t, std::uint64_t>;
// The ranges the resume file beside `dest` lists as still missing, as stored;
// nothing when the file is missing or unreadable or its "remaining" member is
// not a list of [start, end] pairs. Reads the disk: not on the drawing thread.
std::optional<std::vector<ByteRange>> resume_missing_ranges(const std::filesystem::path& dest);

// The addresses of a mirrors box: split at white space, at least 11 bytes, a scheme
// the engine fetches, the first of equal ones kept.
std::vector<std::string> split_mirrors(std::string_view text);

}  // namespace kvd::store
