#pragma once
// The ZIP window's rows without a screen: the listing taken over, the filter, the
// selection with its count, and the chosen entries turned into downloads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/app/app.h"

namespace kvd::ui {

// Takes what the listing thread published, if anything: an error text, or the
// entries (folder entries left out, names lower-cased once for the filter).
void take_zip_listing(app::ZipWindowState& s);

// The rows the search text passes, in row order; searched again only when the
// text or the rows have changed since the last call.
const std::vector<std::size_t>& shown_zip_rows(app::ZipWindowState& s);

// Why an entry cannot be taken: encrypted, or packed with neither store nor deflate.
std::optional<Error> zip_entry_problem(const store::Entry& e);

// One row's check box; a row with a problem stays unselected.
void set_zip_row_selected(app::ZipWindowState& s, std::size_t row, bool on);
// All (on) or None (off) over the rows the search passes; hidden rows keep theirs.
void select_shown_zip_rows(app::ZipWindowState& s, bool on);

// "{0} files, {1} selected ({2})" over every row, whatever the search.
std::string zip_count_text(const app::ZipWindowState& s);

// A download per selected row, in row order, into the queue the list shows, which
// then starts (also when none was selected). False, and nothing added, while the
// folder is no full path.
bool add_zip_entries(app::App& app, const app::ZipWindowState& s);

}  // namespace kvd::ui
