#pragma once
// The remote-ZIP window's state and the thread that lists the archive. The
// listing runs once per opening and hands its outcome over through one slot;
// the window takes it at the start of a frame.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "download/options.h"
#include "gui/jobs/slot.h"
#include "gui/store/downloads.h"

namespace kvd::app {

struct ZipRow {
  store::Entry entry;
  bool selected = false;
  std::string lower;  // the name lower-cased once, when the listing arrives
};

// The entries of the archive, or the error as display text.
using ZipListingResult = std::variant<std::vector<store::Entry>, std::string>;
using ZipListing = jobs::Slot<ZipListingResult>;

struct ZipWindowState {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string folder;
  std::vector<ZipRow> rows;
  std::string find;
  std::string error;
  std::shared_ptr<ZipListing> pending;  // while the listing runs

  // What the filter passes, in row order, made again only when `find` or the rows
  // change: a directory of a million entries must not be searched every frame.
  std::vector<std::size_t> shown;
  std::optional<std::string> shown_for;
  // Kept with every change of a selection, for the count line.
  std::size_t selected = 0;
  std::uint64_t selected_bytes = 0;  // saturates
};

// The entries chosen in a ZIP window, for the core to add.
struct ZipAdd {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::filesystem::path folder;
  std::vector<store::Entry> entries;
  std::uint32_t queue = 0;  // shown when the button was pressed; it starts once they are in
};

// The last piece of the entry's name ("docs/guide/readme.txt" -> "readme.txt"),
// made safe for a file name.
std::string zip_entry_file_name(std::string_view entry_name);

// Probe, then the archive's directory (at most four requests in all); the slot
// receives the entries or the rendered error. Never asks for a repaint: the window
// repaints on its own while it is open.
void zip_list_thread(const std::string& url, const DownloadOptions& options, const std::shared_ptr<ZipListing>& slot);

}  // namespace kvd::app
