/*
 * Builds the facts' texts and colours from a download's row and, where it runs, from its job.
 * live_job finds the job by id; the speed it yields is what the speed and time-left facts are made
 * from.
 */
#include "gui/detail_ui/facts.h"

#include "base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/format.h"

namespace kvd::ui {

LiveJob live_job(const app::App& app, std::uint64_t id) {
  auto it = app.running.find(id);
  if (it == app.running.end()) return {};
  // The pointer is borrowed from the job, so it must not be kept once the job's progress may be
  // gone.
  return LiveJob{it->second.shares.progress.get(), it->second.speed};
}

std::string size_text(const store::Item& row) { return row.size ? format_size(*row.size) : tr("add.unknown"); }

std::string time_left_text(const store::Item& row, double speed) {
  // Written as !(speed > 0) so that NaN ends here too, not only zero and negative speeds.
  if (!row.size || !(speed > 0)) return {};
  // Guards the unsigned subtraction: size 100 with 120 done leaves 0 instead of wrapping.
  const std::uint64_t left = *row.size > row.done ? *row.size - row.done : 0;
  return format_eta(static_cast<double>(left) / speed);
}

Fact size_fact(const store::Item& row, const Palette& p) { return {tr("add.size"), size_text(row), p.text}; }

Fact speed_fact(double speed, const Palette& p) { return {tr("col.speed"), format_speed(speed), p.accent}; }

Fact time_left_fact(const store::Item& row, double speed, const Palette& p) {
  return {tr("col.eta"), time_left_text(row, speed), p.text};
}

Fact resumable_fact(const store::Item& row, const Palette& p) {
  return row.resumable ? Fact{tr("add.resumable"), tr("add.yes"), p.ok} : Fact{tr("add.resumable"), tr("add.no"), p.warn};
}

std::string shown_file_name(const store::Item& row) { return utf8_lossy(row.dest.filename().string()); }

}  // namespace kvd::ui
