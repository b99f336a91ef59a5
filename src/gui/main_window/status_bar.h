#pragma once
// The bottom row of the main window: running downloads, their total speed, the
// limit in force, the quota, today's bytes, and the version at the right edge.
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

void status_bar(app::App& app, const Palette& palette);

}  // namespace kvd::ui
