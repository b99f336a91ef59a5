#pragma once
// The download table: which rows show (side-panel filter and search text), in
// which order (the header's sort), the header itself, the visible rows only,
// and the selection with its keys. It changes no download: Delete pushes Remove.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/app/app.h"
#include "gui/app/ui_actions.h"
#include "gui/theme/color.h"

namespace kvd::ui {

class FileIcons;

struct TableState {
  app::SortColumn sort_column = app::SortColumn::LastTry;
  bool sort_ascending = false;
  std::optional<std::uint64_t> selection_anchor;
  // The lower-cased file names, by index into downloads, filled when the search
  // or the name sort needs them; an entry is made again only when its row's
  // destination differs from the one it was made from.
  std::vector<std::string> lowered_names;
  std::vector<std::string> lowered_from;
  // category_of by destination: it looks at a table for every call.
  std::unordered_map<std::string, std::uint8_t> categories;
};

// Everything a frame of the table needs besides the core.
struct TableFrame {
  const Palette& palette;
  Actions& actions;
  float elapsed = 0;           // seconds since the last frame, at most 0.1
  bool dialog_open = false;    // the add or information dialog: Delete and Ctrl+A wait
  FileIcons* icons = nullptr;  // none: the category dot for every row
};

// The indices into app.downloads shown this frame, in display order.
std::vector<std::size_t> shown_rows(const app::App& app, TableState& state);

std::uint8_t cached_category(TableState& state, const std::filesystem::path& dest);

void download_table(app::App& app, TableState& state, const TableFrame& frame);

// The column widths for a table `width` wide: the name takes what the other six leave.
constexpr float kFixedColumns[6] = {88, 180, 78, 96, 124, 150};
float name_column_width(float width);
constexpr float kRowHeight = 28;
constexpr float kHeaderHeight = 28;

}  // namespace kvd::ui
