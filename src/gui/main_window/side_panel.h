#pragma once
// The column left of the table: the filters (all, the six categories, unfinished,
// finished, each queue) with their counts, the queues' menus and a new-queue
// button. Its queue menu starts and stops queues right after the panel is drawn.
#include <cstdint>

#include "gui/app/app.h"
#include "gui/main_window/table.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// The numbers beside the filters, counted again only when the list or the queues changed.
const SidePanelCounts& side_panel_counts(const app::App& app, TableState& table);

// `table` lends its category cache.
void side_panel(app::App& app, const Palette& palette, TableState& table);

// A new queue with the next free id, saved, selected and given to the rename window.
void create_queue(app::App& app);
// Stops the queue, moves its downloads to the main queue and forgets it; not the main queue.
void delete_queue(app::App& app, std::uint32_t id);

}  // namespace kvd::ui
