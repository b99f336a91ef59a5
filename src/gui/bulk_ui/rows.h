#pragma once
// Which rows of the batch window's table show, which are already downloads, and
// what the footer would add. The work is done again only when an input changed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/app/app.h"

namespace kvd::ui {

// The values a row's visibility depends on besides the row itself.
struct RowTests {
  const app::BulkState& state;
  const store::Settings& settings;
  const std::vector<std::string>& type_list;
  const std::map<std::string, std::optional<std::uint64_t>>& sizes;
  bool only_new;  // in force: switched on and the name is a saved project's
};

bool row_visible(const RowTests& tests, std::size_t index);

// Switched on, and a saved project has the project-name field's name (trimmed).
bool only_new_in_force(const app::BulkState& state);

// Brings state.view up to date with the rows, the filters, the settings, the
// probed sizes and the download list; cheap when nothing changed.
const app::BulkView& refresh_view(app::BulkState& state, const app::App& app);

// Selected and not already a download (state.view must be fresh).
bool row_addable(const app::BulkState& state, std::size_t index);
// The visible rows that are addable, counted and listed in table order.
std::uint64_t addable_count(const app::BulkState& state);
std::vector<std::string> addable_addresses(const app::BulkState& state);
// Ticks or unticks every visible row (already listed ones too).
void select_visible(app::BulkState& state, bool on);

}  // namespace kvd::ui
