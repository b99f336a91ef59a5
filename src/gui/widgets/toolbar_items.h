#pragma once
// The toolbar's buttons as data: the actions it can show, the clean form of a
// stored button list, and the customisation window's list between frames.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/toolkit/icon_kind.h"

namespace kvd {

struct ToolbarAction {
  std::string_view id;
  IconKind icon;
  std::string_view label_key;
};

// The 15 actions in the order the customisation window offers them.
std::span<const ToolbarAction> toolbar_actions();
// Exact, case-sensitive; "|" and unknown ids give none.
std::optional<ToolbarAction> toolbar_action(std::string_view id);

inline constexpr std::string_view kToolbarSeparator = "|";

// Known ids once each (the first wins), no separator first, last or twice in a row.
std::vector<std::string> normalize_toolbar(std::span<const std::string> list);

// The customisation window's working list, held while the window is open so that
// a separator just appended (which the clean form drops at the end) stays for the
// user to move into place. The stored list is always its clean form.
class ToolbarEdit {
 public:
  // Before the window's body: the list to edit. A stored list changed elsewhere
  // starts the working list afresh.
  std::vector<std::string>& begin(const std::vector<std::string>& stored);
  // After the body: writes the clean form into `stored`; true when that changed it.
  bool end(std::vector<std::string>& stored);
  void close() { working_.reset(); }

 private:
  std::optional<std::vector<std::string>> working_;
};

}  // namespace kvd
