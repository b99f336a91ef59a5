#pragma once
// The download table: which rows show (side-panel filter and search text), in
// which order (the header's sort), the header itself, the visible rows only,
// and the selection with its keys. It changes no download: Delete pushes Remove.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/app/app.h"
#include "gui/app/ui_actions.h"
#include "gui/theme/color.h"

namespace kvd::ui {

class FileIcons;

// The numbers beside the side panel's filters, counted with the table's own tests.
struct SidePanelCounts {
  std::size_t all = 0, unfinished = 0, finished = 0;
  std::array<std::size_t, 6> categories{};
  std::size_t in_queue(std::uint32_t queue) const;
  std::vector<std::pair<std::uint32_t, std::size_t>> queues;  // queue id -> members
};

struct TableState {
  app::SortColumn sort_column = app::SortColumn::LastTry;
  bool sort_ascending = false;
  std::optional<std::uint64_t> selection_anchor;

  // What the shown rows and the counts are made from, by index into downloads, as
  // each row was when last seen, its category as the category table then gave it.
  // Each frame compares the list and the table's revision with it (a pass over plain
  // fields) and works the rows out again only after a change: lower-casing,
  // categories and the sort cost far more than the look.
  struct Row {
    std::uint64_t id = 0;
    // name: the file name's bytes, which alone the order and the category read;
    // lowered: it lower-cased, for the search and the name sort.
    std::string name, lowered, desc;
    std::optional<std::uint64_t> size;
    store::ItemStatus status{};
    bool in_queue = false;
    std::uint32_t queue = 0;
    std::uint8_t category = 0;
  };
  std::vector<Row> rows;
  std::vector<std::pair<std::uint64_t, std::size_t>> by_id;  // (id, index into rows), sorted
  std::uint64_t rows_changed = 0;                           // counts the changes of `rows`
  std::uint64_t list_revision = 0;                          // of app.downloads when last compared
  std::uint64_t category_revision = 0;                      // of the category table when last compared
  int noted_frame = -1;                                     // the ImGui frame that last compared

  // The inputs of the shown order besides the rows, and the order itself.
  struct OrderFrom {
    std::uint64_t rows_changed = 0;
    app::SortColumn column{};
    bool ascending = false;
    app::ListFilter filter;
    std::string search;
    std::vector<std::pair<std::size_t, double>> running_keys;  // time-left or speed sort: index, key
  };
  std::optional<OrderFrom> order_from;
  std::vector<std::size_t> shown;

  std::optional<std::pair<std::uint64_t, std::vector<std::uint32_t>>> counts_from;  // rows_changed, queue ids
  SidePanelCounts counts;
};

// Everything a frame of the table needs besides the core.
struct TableFrame {
  const Palette& palette;
  Actions& actions;
  float elapsed = 0;           // seconds since the last frame, at most 0.1
  bool dialog_open = false;    // the add or information dialog: Delete and Ctrl+A wait
  FileIcons* icons = nullptr;  // none: the category dot for every row
};

// Brings the table's memory of the rows up to date with the list (a pass over it).
// once_per_frame: only the frame's first call looks; the panels drawn in one frame
// share what it found (a change made within the frame shows in the next).
void note_list(const app::App& app, TableState& state, bool once_per_frame = false);

// The indices into app.downloads shown this frame, in display order.
const std::vector<std::size_t>& shown_rows(const app::App& app, TableState& state);
// The category of the row at `index` of downloads, as of the last shown_rows.
std::uint8_t row_category(const TableState& state, std::size_t index);

void download_table(app::App& app, TableState& state, const TableFrame& frame);

// The column widths for a table `width` wide: the name takes what the other six leave.
constexpr float kFixedColumns[6] = {88, 180, 78, 96, 124, 150};
float name_column_width(float width);
constexpr float kRowHeight = 28;
constexpr float kHeaderHeight = 28;

}  // namespace kvd::ui
