/*
 * Keeps, beside the download list, a row of ready-made sort and filter keys for each download,
 * derives from them the filtered and sorted list of indexes, and draws the header and the rows in
 * view. Noting the list comes first: it refreshes the keys and raises rows_changed, by which the
 * order and the side panel's counts know they are stale. The indexes point into app.downloads and
 * the noted rows alike, so both must have the same length when the order is made. Header clicks
 * and keys act on state that the next frame draws from.
 */
#include "gui/main_window/table.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <compare>
#include <limits>
#include <utility>

#include "base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/main_window/rows.h"
#include "gui/store/categories.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"

namespace kvd::ui {
namespace {

using app::SortColumn;
using store::Item;

// What dest.filename() holds, without making a path of it.
std::string_view file_name_bytes(const std::filesystem::path& dest) {
  // The view leads into the path's own string, so it lasts only while `dest` is unchanged.
  const std::string_view all = dest.native();
  return all.substr(all.rfind('/') + 1);  // npos + 1: no separator, all of it
}

// A row that differs in anything the order or the counts read is a change; so is
// a category that a new category table gives another file name.
void note_rows(const app::App& app, TableState& state) {
  const std::uint64_t table = store::category_table_revision();
  // Stored and compared in one step, ahead of the early return, because a new category table calls
  // for a pass even when the list is untouched.
  const bool new_table = std::exchange(state.category_revision, table) != table;
  // An untouched list needs no pass: at rest, this frame's costliest step.
  if (std::exchange(state.list_revision, app.downloads.revision()) == app.downloads.revision() && !new_table) return;
  // The old length tells fresh rows from known ones after the resize. A fresh row's name is empty,
  // so without it a download with an empty file name would seem unchanged and never get its
  // category.
  const std::size_t n = app.downloads.size(), before = state.rows.size();
  // A list that only lost rows at its end is a change too, though each remaining row matches.
  bool changed = before != n;
  state.rows.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Item& item = app.downloads[i];
    TableState::Row& row = state.rows[i];
    if (const std::string_view name = file_name_bytes(item.dest); i >= before || row.name != name) {
      row.name = name;
      // The raw bytes are what is compared above, as a file name need not be valid UTF-8; the
      // readable form is made only when the name changed, since lowering and categorising are done
      // per row.
      const std::string shown = utf8_lossy(row.name);
      row.lowered = lower_unicode(shown);
      row.category = store::category_of(shown);
      changed = true;
    } else if (new_table) {
      const std::uint8_t category = store::category_of(utf8_lossy(row.name));
      changed |= std::exchange(row.category, category) != category;
    }
    // The bytes done are not among these, so progress alone neither recounts the side panel nor
    // remakes the order.
    if (row.id != item.id || row.size != item.size || row.status != item.status || row.in_queue != item.in_queue ||
        row.queue != item.queue || row.desc != item.desc) {
      row.id = item.id;
      row.size = item.size;
      row.status = item.status;
      row.in_queue = item.in_queue;
      row.queue = item.queue;
      row.desc = item.desc;
      changed = true;
    }
  }
  if (!changed) return;
  // The order and the counts each keep the number they were made for, so one step here makes both
  // stale.
  ++state.rows_changed;
  // A sorted list: a map of every row costs several times its size.
  state.by_id.resize(n);
  for (std::size_t i = 0; i < n; ++i) state.by_id[i] = {state.rows[i].id, i};
  // index_of searches by halving and needs ascending ids; a list already in that order is spared
  // the sort.
  if (!std::ranges::is_sorted(state.by_id)) std::ranges::sort(state.by_id);
}

// Binary search over the id and index pairs; nothing for an id without a noted row.
std::optional<std::size_t> index_of(const TableState& state, std::uint64_t id) {
  auto at = std::ranges::lower_bound(state.by_id, id, {}, &std::pair<std::uint64_t, std::size_t>::first);
  if (at == state.by_id.end() || at->first != id) return std::nullopt;
  return at->second;
}

bool passes_filter(const app::App& app, const TableState& state, std::size_t index) {
  using Kind = app::ListFilter::Kind;
  const auto& f = app.list_filter;
  const Item& row = app.downloads[index];
  switch (f.kind) {
    case Kind::All: return true;
    case Kind::Category: return state.rows[index].category == f.value;
    case Kind::Unfinished: return row.status != store::ItemStatus::Done;
    case Kind::Finished: return row.status == store::ItemStatus::Done;
    // A matching queue number is not enough: the row must also be in a queue at present.
    case Kind::Queue: return row.in_queue && row.queue == f.value;
  }
  return true;
}

double running_speed(const app::App& app, std::uint64_t id) {
  auto it = app.running.find(id);
  return it == app.running.end() ? 0.0 : it->second.speed;
}

// A row that is not running, has no speed or has no known size gets the largest double, so it
// sorts behind every real estimate. Otherwise 1000 bytes with 400 done at 100 a second give 6;
// more done than the size gives 0 rather than a wrapped difference.
double seconds_left(const app::App& app, const Item& row) {
  double speed = running_speed(app, row.id);
  if (!app.running.contains(row.id) || speed <= 0 || !row.size) return std::numeric_limits<double>::max();
  double left = row.done > *row.size ? 0.0 : static_cast<double>(*row.size - row.done);
  return left / speed;
}

// strong_order ranks every double, NaN included, where a plain < would leave NaN unordered and
// break the sort's contract.
std::weak_ordering total_order(double a, double b) {
  auto o = std::strong_order(a, b);
  return o == 0 ? std::weak_ordering::equivalent : o < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
}

// Compares bytes, which puts UTF-8 text in code point order and not in a language's alphabetical
// order.
std::weak_ordering bytes_order(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c == 0 ? std::weak_ordering::equivalent : c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
}

// keys: the time-left or speed key by index, made once before the sort.
std::weak_ordering compare_rows(const app::App& app, const TableState& state, const std::vector<double>& keys,
                                std::size_t a, std::size_t b) {
  const Item& x = app.downloads[a];
  const Item& y = app.downloads[b];
  // Only the time-left and speed cases read `keys`; for other columns the caller leaves it empty.
  switch (state.sort_column) {
    case SortColumn::Name: return bytes_order(state.rows[a].lowered, state.rows[b].lowered);
    case SortColumn::Size:
      if (x.size && y.size) return *x.size <=> *y.size;
      // Reached when at least one size is unknown: unknown ranks before known, and two unknown
      // ones are equal.
      return static_cast<bool>(x.size) <=> static_cast<bool>(y.size);
    case SortColumn::Status: return static_cast<int>(x.status) <=> static_cast<int>(y.status);
    case SortColumn::TimeLeft:
    case SortColumn::Speed: return total_order(keys[a], keys[b]);
    case SortColumn::LastTry: return x.id <=> y.id;
    case SortColumn::Description: return bytes_order(x.desc, y.desc);
  }
  return std::weak_ordering::equivalent;
}

// Running keys are filled only for the time-left and speed columns, so a changing speed remakes
// the order there and nowhere else.
bool same_inputs(const TableState::OrderFrom& a, const TableState::OrderFrom& b) {
  return a.rows_changed == b.rows_changed && a.column == b.column && a.ascending == b.ascending &&
         a.filter.kind == b.filter.kind && a.filter.value == b.filter.value && a.search == b.search &&
         a.running_keys == b.running_keys;
}

// In SortColumn's order, as a column's index is cast to that type and back.
constexpr const char* kHeaderKeys[7] = {"col.name", "col.size", "col.status", "col.eta",
                                        "col.speed", "col.last", "col.desc"};

// Lays out the cells by hand, an invisible button with painted text over it, and changes the sort
// on a click. Each label is drawn before its click is handled, so the arrow follows a frame later.
void draw_header(TableState& state, const Palette& palette, float width) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 top = ImGui::GetCursorScreenPos();
  ImVec2 bottom(top.x + width, top.y + kHeaderHeight);
  dl->AddRectFilled(top, bottom, im_u32(palette.toolbar));
  dl->AddLine(ImVec2(top.x, bottom.y - 0.5f), ImVec2(bottom.x, bottom.y - 0.5f), im_u32(palette.line), 1);
  ImFont* font = ui_font(12.5f);
  float x = top.x;
  for (int c = 0; c < 7; ++c) {
    // The name column takes the flexible width; the fixed widths start at column 1, hence c - 1.
    float w = c == 0 ? name_column_width(width) : kFixedColumns[c - 1];
    ImVec2 cell_min(x, top.y), cell_max(x + w, bottom.y);
    ImGui::SetCursorScreenPos(cell_min);
    ImGui::PushID(c);
    ImGui::InvisibleButton("##col", ImVec2(w, kHeaderHeight));
    bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    if (ImGui::IsItemHovered()) dl->AddRectFilled(cell_min, cell_max, im_u32(color_from_rgb(palette.hover, 0.7f)));
    ImGui::PopID();
    std::string label = tr(kHeaderKeys[c]);
    if (static_cast<int>(state.sort_column) == c) label += state.sort_ascending ? "  \xE2\x96\xB2" : "  \xE2\x96\xBC";
    const float size = 12.5f;
    // Cuts a long label at its cell's edge, so that it cannot run into the next column.
    ImVec4 clip(cell_min.x, cell_min.y, cell_max.x, cell_max.y);
    dl->AddText(font, size, ImVec2(x + 8, top.y + (kHeaderHeight - size) / 2),
                im_u32(palette.sub), label.c_str(), nullptr, 0, &clip);
    dl->AddLine(ImVec2(cell_max.x - 0.5f, top.y + 6), ImVec2(cell_max.x - 0.5f, bottom.y - 6), im_u32(palette.line),
                1);
    if (clicked) {
      // A second click on the sorted column turns the direction round; a click on another column
      // starts it ascending.
      if (static_cast<int>(state.sort_column) == c) {
        state.sort_ascending = !state.sort_ascending;
      } else {
        state.sort_column = static_cast<SortColumn>(c);
        state.sort_ascending = true;
      }
    }
    x += w;
  }
  // The cells left the cursor wherever the last one ended; the rows have to start at the left,
  // right under the header.
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom.y));
}

// False turns off key repeat, so holding Delete asks for one removal.
bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// Delete and Ctrl+A belong to the table only while nothing is typed and no other
// window of ours (a dialog, the Options, batch, ZIP, download or a small window)
// has the keyboard: a Delete meant for a field must never remove downloads. A
// card takes no keys, so one just clicked leaves them to the table.
bool table_has_keyboard() {
  if (ImGui::GetIO().WantTextInput) return false;
  const ImGuiWindow* focused = GImGui->NavWindow;
  if (!focused) return true;
  const ImGuiWindow* root = focused->RootWindow;
  return root == ImGui::GetCurrentWindow()->RootWindow || (root->Flags & ImGuiWindowFlags_NoNavInputs) != 0;
}

void handle_keys(app::App& app, const TableFrame& frame, std::span<const std::size_t> shown) {
  if (frame.dialog_open || !table_has_keyboard()) return;
  if (pressed(ImGuiKey_Delete) && !app.selection.empty()) frame.actions.push_back(act::Remove{app.selection});
  const ImGuiIO& io = ImGui::GetIO();
  if (io.KeyCtrl && pressed(ImGuiKey_A)) {
    app.selection.clear();
    // Ctrl+A takes the rows that pass the filter and the search, in shown order, and drops
    // anything selected outside them.
    for (auto i : shown) app.selection.push_back(app.downloads[i].id);
  }
}

}  // namespace

std::size_t SidePanelCounts::in_queue(std::uint32_t queue) const {
  for (const auto& [id, n] : queues)
    if (id == queue) return n;
  return 0;
}

// At 1000 pixels the name gets 284; at 900 it would get 184 and is held at 200, so below 916 the
// columns together need more than the width given.
float name_column_width(float width) { return std::max(width - 716.0f, 200.0f); }

// An index past the noted rows answers 5, the number the side panel labels as other.
std::uint8_t row_category(const TableState& state, std::size_t index) {
  return index < state.rows.size() ? state.rows[index].category : 5;
}

// With the flag, the first call in a frame does the work and later ones return at once, so those
// callers count on the list keeping its rows in between. Without it the list is looked at on every
// call, and the frame is not marked.
void note_list(const app::App& app, TableState& state, bool once_per_frame) {
  if (once_per_frame) {
    if (state.noted_frame == ImGui::GetFrameCount()) return;
    state.noted_frame = ImGui::GetFrameCount();
  }
  note_rows(app, state);
}

namespace {

// The order for the rows as last noted, made again when its inputs changed.
const std::vector<std::size_t>& shown_order(const app::App& app, TableState& state) {
  // Holds everything the order depends on; a new kind of filter or sort input must be added here
  // and in same_inputs, or the old order would be returned.
  TableState::OrderFrom from{state.rows_changed, state.sort_column, state.sort_ascending, app.list_filter,
                             app.search_text, {}};
  const bool by_time_left = state.sort_column == SortColumn::TimeLeft;
  if (by_time_left || state.sort_column == SortColumn::Speed) {
    // Only running rows have keys of their own; the rest sort as stopped.
    for (const auto& [id, job] : app.running) {
      const auto at = index_of(state, id);
      // A running job whose id has no noted row adds no key.
      if (!at) continue;
      const Item& row = app.downloads[*at];
      from.running_keys.emplace_back(*at, by_time_left ? seconds_left(app, row) : job.speed);
    }
  }
  if (state.order_from && same_inputs(*state.order_from, from)) return state.shown;

  // Lowered by the same function as the rows' names, so the search ignores case; an empty needle
  // lets every row through.
  const std::string needle = lower_unicode(app.search_text);
  std::vector<std::size_t>& shown = state.shown;
  shown.clear();
  for (std::size_t i = 0; i < app.downloads.size(); ++i) {
    if (!passes_filter(app, state, i)) continue;
    if (!needle.empty() && state.rows[i].lowered.find(needle) == std::string::npos) continue;
    shown.push_back(i);
  }
  std::vector<double> keys;
  if (by_time_left || state.sort_column == SortColumn::Speed) {
    // Indexed by position in the download list, not in `shown`. Rows without a running key get the
    // value that stands for stopped: last by time left and first by speed when ascending.
    keys.assign(app.downloads.size(), by_time_left ? std::numeric_limits<double>::max() : 0.0);
    for (const auto& [i, key] : from.running_keys) keys[i] = key;
  }
  bool ascending = state.sort_ascending;
  // Equal rows keep the list's order in both directions, because descending swaps the test instead
  // of reversing the result.
  std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
    auto o = compare_rows(app, state, keys, a, b);
    return ascending ? o < 0 : o > 0;
  });
  // Moved only now, since the keys above were read from it.
  state.order_from = std::move(from);
  return shown;
}

}  // namespace

const std::vector<std::size_t>& shown_rows(const app::App& app, TableState& state) {
  note_list(app, state);
  return shown_order(app, state);
}

// The order is fetched before the header is drawn, so a sort click leaves this frame's rows and
// keys working on the same list.
void download_table(app::App& app, TableState& state, const TableFrame& frame) {
  note_list(app, state, true);
  const std::vector<std::size_t>& shown = shown_order(app, state);
  // Measured outside the scrolling child, so the header and the rows share one width and their
  // columns line up.
  float width = ImGui::GetContentRegionAvail().x;
  draw_header(state, frame.palette, width);
  ImGui::BeginChild("##rows", ImVec2(0, 0), false);
  // The clipper works out the visible range from this step, so it has to equal the real distance
  // between rows, spacing included.
  float row_step = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(shown.size()), row_step);
  while (clipper.Step()) {
    paint_download_rows(app, state, frame, shown, static_cast<std::size_t>(clipper.DisplayStart),
                        static_cast<std::size_t>(clipper.DisplayEnd), width);
  }
  ImGui::EndChild();
  handle_keys(app, frame, shown);
}

}  // namespace kvd::ui
