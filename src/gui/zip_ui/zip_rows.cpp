/*
 * Works on one ZipWindowState: a finished listing becomes rows, the search text becomes a cached
 * list of row indexes, and ticks change a row together with the count and byte sum. Those two
 * totals must match the ticked rows, so a change of ticks or rows either updates them or counts
 * afresh. In the end the ticked rows, hidden ones included, are copied into one request for the
 * app.
 */
#include "gui/zip_ui/zip_rows.h"

#include <limits>
#include <variant>

#include "base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/format.h"

namespace kvd::ui {
namespace {

// Compares with the room left before adding, since the sum itself would wrap: max - 5 plus 10
// gives max, not 4.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void recount(app::ZipWindowState& s) {
  s.selected = 0;
  s.selected_bytes = 0;
  for (const auto& row : s.rows)
    if (row.selected) {
      ++s.selected;
      s.selected_bytes = saturating_add(s.selected_bytes, row.entry.size);
    }
}

}  // namespace

void take_zip_listing(app::ZipWindowState& s) {
  if (!s.pending) return;
  // No result yet leaves `pending` set, so the next call asks again; once one has come it is
  // cleared, and a listing is taken once.
  auto result = s.pending->take();
  if (!result) return;
  s.pending.reset();
  if (auto* error = std::get_if<std::string>(&*result)) {
    s.error = std::move(*error);
    return;
  }
  auto& entries = std::get<std::vector<store::Entry>>(*result);
  s.rows.clear();
  s.rows.reserve(entries.size());
  for (auto& e : entries) {
    if (e.name.ends_with('/')) continue;
    // Must come before the move below, which takes the name out of `e`.
    std::string lower = lower_unicode(e.name);
    s.rows.push_back(app::ZipRow{std::move(e), false, std::move(lower)});
  }
  s.shown_for.reset();
  recount(s);
}

const std::vector<std::size_t>& shown_zip_rows(app::ZipWindowState& s) {
  // The optional tells a search for an empty text from no search at all, so new rows are filtered
  // even when nothing was typed.
  if (s.shown_for && *s.shown_for == s.find) return s.shown;
  std::string needle = lower_unicode(trim_unicode_space(s.find));
  s.shown.clear();
  for (std::size_t i = 0; i < s.rows.size(); ++i)
    if (needle.empty() || s.rows[i].lower.find(needle) != std::string::npos) s.shown.push_back(i);
  s.shown_for = s.find;
  return s.shown;
}

std::optional<Error> zip_entry_problem(const store::Entry& e) {
  // Bit 0 of a ZIP entry's flags marks encryption. It is tested first, so an encrypted entry
  // reports that whatever its method.
  if (e.flags & 1) return Error::keyed("err.zip_encrypted");
  if (e.method != 0 && e.method != 8) return Error::keyed("err.zip_method", {std::to_string(e.method)});
  return std::nullopt;
}

void set_zip_row_selected(app::ZipWindowState& s, std::size_t row, bool on) {
  if (row >= s.rows.size()) return;
  auto& r = s.rows[row];
  if (on && zip_entry_problem(r.entry)) return;
  // Without this a repeated tick would add the size a second time.
  if (r.selected == on) return;
  r.selected = on;
  if (on) {
    ++s.selected;
    s.selected_bytes = saturating_add(s.selected_bytes, r.entry.size);
  } else {
    // A saturated sum cannot be taken apart again: count it afresh.
    recount(s);
  }
}

void select_shown_zip_rows(app::ZipWindowState& s, bool on) {
  for (std::size_t i : shown_zip_rows(s)) {
    auto& r = s.rows[i];
    // A row with a problem ends up unticked even for All.
    r.selected = on && !zip_entry_problem(r.entry);
  }
  recount(s);
}

std::string zip_count_text(const app::ZipWindowState& s) {
  return fill_placeholders(tr("zip.count"), {{"{0}", std::to_string(s.rows.size())},
                                            {"{1}", std::to_string(s.selected)},
                                            {"{2}", format_size(s.selected_bytes)}});
}

bool add_zip_entries(app::App& app, const app::ZipWindowState& s) {
  // A blank or relative folder would put the files wherever the program was started.
  if (!app::is_full_folder(s.folder)) return false;
  app::ZipAdd add{s.url, s.headers, std::string(trim_unicode_space(s.folder)), {}, app.shown_queue()};
  add.entries.reserve(s.selected);
  for (const auto& row : s.rows)
    if (row.selected) add.entries.push_back(row.entry);
  app.add_zip_entries(std::move(add));
  return true;
}

}  // namespace kvd::ui
