#pragma once
// The batch-download window's host: the window's frame while `bulk` holds a state,
// its body (gui/bulk_ui), and what the body hands back carried out: addresses
// turned into downloads of the shown queue, the offline copy's folder asked for,
// the state replaced or thrown away.
#include "gui/app/app.h"
#include "gui/bulk_ui/bulk_window.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// One download per address (named after the address, "indirme" when it names
// nothing), none started; with `start` the shown queue starts. A notice tells
// how many were added, also when none were asked for. The addresses added: those
// whose folder is no full path are refused, and when all are, nothing starts.
std::vector<std::string> add_bulk_addresses(app::App& app, const BulkAdd& add);

void bulk_window_step(app::App& app, const Palette& palette);

}  // namespace kvd::ui
