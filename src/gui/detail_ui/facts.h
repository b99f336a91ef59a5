#pragma once
// The facts about one download that its window's status grid and the details
// panel both show, as label, value and the value's colour.
#include <cstdint>
#include <string>
#include <vector>

#include "download/options.h"
#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

struct Fact {
  std::string label, value;
  Color colour;
  friend bool operator==(const Fact&, const Fact&) = default;
};

// The running job's live side of a download; nothing while it does not run.
struct LiveJob {
  const Progress* progress = nullptr;
  double speed = 0;  // smoothed, bytes per second
};
LiveJob live_job(const app::App& app, std::uint64_t id);

// The known size, else "unknown".
std::string size_text(const store::Item& row);
// What is left at this speed; empty with no size or no speed.
std::string time_left_text(const store::Item& row, double speed);

Fact size_fact(const store::Item& row, const Palette& p);
Fact speed_fact(double speed, const Palette& p);
Fact time_left_fact(const store::Item& row, double speed, const Palette& p);
Fact resumable_fact(const store::Item& row, const Palette& p);

// The file name shown for a destination: its last component, empty when none.
std::string shown_file_name(const store::Item& row);

}  // namespace kvd::ui
