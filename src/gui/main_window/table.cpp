#include "gui/main_window/table.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <compare>
#include <limits>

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

std::string file_name_of(const std::filesystem::path& dest) { return utf8_lossy(dest.filename().string()); }

void lower_names(const app::App& app, TableState& state) {
  const std::size_t n = app.downloads.size();
  state.lowered_names.resize(n);
  state.lowered_from.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& dest = app.downloads[i].dest.native();
    if (state.lowered_from[i] == dest && !dest.empty()) continue;
    state.lowered_from[i] = dest;
    state.lowered_names[i] = lower_unicode(file_name_of(app.downloads[i].dest));
  }
}

bool passes_filter(const app::App& app, TableState& state, const Item& row) {
  using Kind = app::ListFilter::Kind;
  const auto& f = app.list_filter;
  switch (f.kind) {
    case Kind::All: return true;
    case Kind::Category: return cached_category(state, row.dest) == f.value;
    case Kind::Unfinished: return row.status != store::ItemStatus::Done;
    case Kind::Finished: return row.status == store::ItemStatus::Done;
    case Kind::Queue: return row.in_queue && row.queue == f.value;
  }
  return true;
}

double running_speed(const app::App& app, std::uint64_t id) {
  auto it = app.running.find(id);
  return it == app.running.end() ? 0.0 : it->second.speed;
}

double seconds_left(const app::App& app, const Item& row) {
  double speed = running_speed(app, row.id);
  if (!app.running.contains(row.id) || speed <= 0 || !row.size) return std::numeric_limits<double>::max();
  double left = row.done > *row.size ? 0.0 : static_cast<double>(*row.size - row.done);
  return left / speed;
}

std::weak_ordering total_order(double a, double b) {
  auto o = std::strong_order(a, b);
  return o == 0 ? std::weak_ordering::equivalent : o < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
}

std::weak_ordering bytes_order(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c == 0 ? std::weak_ordering::equivalent : c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
}

// keys: the time-left or speed key by index, made once before the sort.
std::weak_ordering compare_rows(const app::App& app, const TableState& state, const std::vector<double>& keys,
                                std::size_t a, std::size_t b) {
  const Item& x = app.downloads[a];
  const Item& y = app.downloads[b];
  switch (state.sort_column) {
    case SortColumn::Name: return bytes_order(state.lowered_names[a], state.lowered_names[b]);
    case SortColumn::Size:
      if (x.size && y.size) return *x.size <=> *y.size;
      return static_cast<bool>(x.size) <=> static_cast<bool>(y.size);
    case SortColumn::Status: return static_cast<int>(x.status) <=> static_cast<int>(y.status);
    case SortColumn::TimeLeft:
    case SortColumn::Speed: return total_order(keys[a], keys[b]);
    case SortColumn::LastTry: return x.id <=> y.id;
    case SortColumn::Description: return bytes_order(x.desc, y.desc);
  }
  return std::weak_ordering::equivalent;
}

constexpr const char* kHeaderKeys[7] = {"col.name", "col.size", "col.status", "col.eta",
                                        "col.speed", "col.last", "col.desc"};

void draw_header(TableState& state, const Palette& palette, float width) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 top = ImGui::GetCursorScreenPos();
  ImVec2 bottom(top.x + width, top.y + kHeaderHeight);
  dl->AddRectFilled(top, bottom, im_u32(palette.toolbar));
  dl->AddLine(ImVec2(top.x, bottom.y - 0.5f), ImVec2(bottom.x, bottom.y - 0.5f), im_u32(palette.line), 1);
  ImFont* font = ui_font(12.5f);
  float x = top.x;
  for (int c = 0; c < 7; ++c) {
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
    ImVec4 clip(cell_min.x, cell_min.y, cell_max.x, cell_max.y);
    dl->AddText(font, size, ImVec2(x + 8, top.y + (kHeaderHeight - size) / 2),
                im_u32(palette.sub), label.c_str(), nullptr, 0, &clip);
    dl->AddLine(ImVec2(cell_max.x - 0.5f, top.y + 6), ImVec2(cell_max.x - 0.5f, bottom.y - 6), im_u32(palette.line),
                1);
    if (clicked) {
      if (static_cast<int>(state.sort_column) == c) {
        state.sort_ascending = !state.sort_ascending;
      } else {
        state.sort_column = static_cast<SortColumn>(c);
        state.sort_ascending = true;
      }
    }
    x += w;
  }
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom.y));
}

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
    for (auto i : shown) app.selection.push_back(app.downloads[i].id);
  }
}

}  // namespace

float name_column_width(float width) { return std::max(width - 716.0f, 200.0f); }

std::uint8_t cached_category(TableState& state, const std::filesystem::path& dest) {
  const std::string& key = dest.native();
  auto it = state.categories.find(key);
  if (it != state.categories.end()) return it->second;
  std::uint8_t c = store::category_of(file_name_of(dest));
  // Bounded: a long run with many renames starts the map afresh.
  if (state.categories.size() > 100000) state.categories.clear();
  state.categories.emplace(key, c);
  return c;
}

std::vector<std::size_t> shown_rows(const app::App& app, TableState& state) {
  std::string needle = lower_unicode(app.search_text);
  if (!needle.empty() || state.sort_column == SortColumn::Name) lower_names(app, state);
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < app.downloads.size(); ++i) {
    if (!passes_filter(app, state, app.downloads[i])) continue;
    if (!needle.empty() && state.lowered_names[i].find(needle) == std::string::npos) continue;
    shown.push_back(i);
  }
  std::vector<double> keys;
  if (state.sort_column == SortColumn::TimeLeft || state.sort_column == SortColumn::Speed) {
    keys.resize(app.downloads.size());
    for (auto i : shown) {
      const Item& row = app.downloads[i];
      keys[i] = state.sort_column == SortColumn::TimeLeft ? seconds_left(app, row) : running_speed(app, row.id);
    }
  }
  bool ascending = state.sort_ascending;
  std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
    auto o = compare_rows(app, state, keys, a, b);
    return ascending ? o < 0 : o > 0;
  });
  return shown;
}

void download_table(app::App& app, TableState& state, const TableFrame& frame) {
  std::vector<std::size_t> shown = shown_rows(app, state);
  float width = ImGui::GetContentRegionAvail().x;
  draw_header(state, frame.palette, width);
  ImGui::BeginChild("##rows", ImVec2(0, 0), false);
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
