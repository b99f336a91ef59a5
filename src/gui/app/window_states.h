#pragma once
// The states of the windows that the user's actions open, kept in the application
// object while the window is open; the window folders draw them, the core only
// makes them.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvd::app {

// The Add-address dialog.
struct AddUrlState {
  std::string text;
  std::string error;
  bool focus_pending = true;  // the address field takes the focus once
};

// The refresh-address window of one download.
struct RelinkState {
  std::string url;
  std::string error;
  std::uint64_t id = 0;
};

// Folders chosen for a window's fields: put on the chooser's thread, taken by the
// frame that draws the field named `target`.
class FolderPicks {
 public:
  void put(std::string target, std::filesystem::path folder);
  std::optional<std::filesystem::path> take(std::string_view target);

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, std::filesystem::path>> picks_;
};

enum class BulkMode : std::uint8_t { Grabber = 0, Pattern = 1, List = 2 };

struct LinkRow {
  std::string url;
  bool selected = false;
  bool operator==(const LinkRow&) const = default;
};

// The batch-download window.
struct BulkState {
  std::string url;      // the grabber's page address
  std::string pattern;  // the numbered-address field
  std::string list;     // the address-list field
  std::vector<LinkRow> rows;
  std::string filter;
  std::string error;  // one message line; empty: none
  bool focus_input = true;
  BulkMode mode = BulkMode::Grabber;

  static BulkState make(BulkMode mode);
};

// A List-mode state whose rows are the addresses found in `text`, all selected.
BulkState open_link_list(std::string_view text);

// Pattern mode, when the pattern changed: one selected row per expanded address,
// or no rows and the pattern's fault (or the invalid-address text) on the error line.
void update_pattern_rows(BulkState& state);
// List mode, when the list changed: one row per address of the list, keeping the
// tick of each address that was a row before; new addresses come ticked.
void update_list_rows(BulkState& state);

}  // namespace kvd::app
