#pragma once
// The bottom row of the main window: running downloads, their total speed, the
// limit in force, the quota, today's bytes, the running queues, and the version
// at the right edge.
// It only reads the core.
#include <cstdint>
#include <optional>
#include <string>

#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

struct QuotaText {
  std::string text;
  bool full = false;
};
// The quota as the bar shows it at UTC minute `now`.
QuotaText quota_text(const store::Quota& quota, const store::Settings& settings, std::uint64_t now);

// The running queues' names in the menus' order, the main queue first.
std::string running_queue_names(const app::App& app);

void status_bar(app::App& app, const Palette& palette);
// The row's height: its tallest text.
float status_bar_height();

}  // namespace kvd::ui
