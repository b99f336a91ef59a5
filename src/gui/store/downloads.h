#pragma once
// The download list of the windowed program, kept in downloads.json.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "gui/store/rules.h"

namespace kvd::store {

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
  ItemStatus status = ItemStatus::Queued;
  std::string error;
  std::string desc;
  std::string last_try;
  bool resumable = false;
  bool in_queue = false;
  std::uint32_t queue = 0;
  std::uint64_t limit_kbs = 0;
  bool open_when_done = false;
  std::vector<std::pair<std::string, std::string>> headers;
  bool sync = false;
  std::string stamp;
  std::uint64_t last_sync = 0;
  std::string sha256;
  bool verified = false;
  bool relinked = false;
  std::vector<std::string> mirrors;
  std::string content_sha;
  std::optional<Entry> zip_entry;
  static const json::Record<Item>& json_record();
  friend bool operator==(const Item&, const Item&) = default;
};

// downloads.json in the folder; empty when it is missing or rejected.
std::vector<Item> load_downloads(const std::filesystem::path& data_folder);
bool save_downloads(const std::filesystem::path& data_folder, const std::vector<Item>& items);

// The list as read at start becomes the list of this run: a download found running
// is Stopped, an unfinished one of known size takes its progress from its resume
// file, one in a queue that no longer exists goes to the main queue. Returns the
// next free id.
std::uint64_t settle_loaded_downloads(std::vector<Item>& items, std::span<const Queue> queues);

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
