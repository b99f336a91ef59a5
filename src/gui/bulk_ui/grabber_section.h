#pragma once
// The site grabber's part of the batch window: the project bar, the page-address
// row with its Scan button, the crawl and filter settings and the offline copy.
#include <functional>
#include <string>

#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// Selects, saves and deletes projects; switches "only new".
void project_bar(app::BulkState& state, app::App& app, const Palette& palette, bool scanning);
// The page address and Scan (or Enter): starts the crawl, or the invalid-address message.
void page_url_row(app::BulkState& state, app::App& app, const Palette& palette, bool scanning);
// The project bar's three actions. Selecting fills the page address, the crawl
// settings and the filters from the project, clears the table and turns "only
// new" on; saving (under the trimmed name) keeps the project's seen list and last
// rescan; deleting removes every project of the name. Each change is made on the
// shown list at once and on the file's list off the drawing thread.
void select_project(app::BulkState& state, app::App& app, const store::GrabProject& project);
void save_project(app::BulkState& state, app::App& app, const std::string& name);
void delete_project(app::BulkState& state, app::App& app, const std::string& name);
// Starts a crawl of the trimmed page address; false (with the message set) when it is no address.
bool start_scan(app::BulkState& state, app::App& app);
// The settings grid; true when a setting changed that must be saved now. Sets
// `sizes_requested` when Get sizes was pressed.
bool grab_settings(app::BulkState& state, app::App& app, const Palette& palette, bool scanning,
                   bool& sizes_requested);
// The offline copy's row; sets `start` when its button was pressed.
void offline_section(app::BulkState& state, app::App& app, const Palette& palette, bool scanning, bool& start);

// The rescan interval as its field shows it: "Off" below 0.5, else the hours and " sa".
std::string auto_hours_text(double hours, const std::string& off_text);
// Probes for the visible rows that have no size yet (the first 2000), on eight workers.
void start_probes(app::BulkState& state, app::App& app);

}  // namespace kvd::ui
