/*
 * Decides which rows of the batch table show, which are downloads already and which would be
 * added. refresh_view compares the current inputs with the copies kept in state.view and rebuilds
 * two separate parts when theirs changed: the visible row indices and the per-row listed flags.
 * The functions after it read those stored results without checking them, so refresh_view has to
 * run first after a change.
 */
#include "gui/bulk_ui/rows.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "base/address.h"
#include "base/text.h"
#include "gui/crawl/rescan.h"
#include "gui/grabber/addresses.h"
#include "gui/grabber/filters.h"

namespace kvd::ui {
namespace {

constexpr double kMiB = 1048576.0;

// Order matters: the same addresses in another order count as a change. Only the address is
// compared, so a change in a download's other fields causes no rebuild.
bool same_urls(const std::vector<std::string>& kept, const std::vector<store::Item>& downloads) {
  return kept.size() == downloads.size() &&
         std::equal(kept.begin(), kept.end(), downloads.begin(),
                    [](const std::string& url, const store::Item& row) { return url == row.url; });
}

// filter_lower must be lower case already, as only the address is lowered here. Outside grabber
// mode just that text filter applies.
bool visible_with(const RowTests& t, std::size_t index, std::string_view filter_lower) {
  const std::string& url = t.state.rows[index].url;
  if (t.state.mode == app::BulkMode::Grabber) {
    if (t.state.only_types && !crawl::has_listed_type(url, t.type_list)) return false;
    if (t.only_new && t.state.seen.contains(address_without_password(url))) return false;
    if (!grabber::passes_filters(url, t.settings.grab_include, t.settings.grab_exclude)) return false;
    // A row whose size is missing or unknown passes both limits, and a limit of 0 is off. With
    // 1572864 bytes mb is 1.5, so a minimum of 2 hides the row and a maximum of 1.5 keeps it.
    if (auto size = t.sizes.find(url); size != t.sizes.end() && size->second) {
      const double mb = static_cast<double>(*size->second) / kMiB;
      if (t.settings.grab_min_mb > 0 && mb < t.settings.grab_min_mb) return false;
      if (t.settings.grab_max_mb > 0 && mb > t.settings.grab_max_mb) return false;
    }
  }
  return filter_lower.empty() || lower_unicode(url).find(filter_lower) != std::string::npos;
}

}  // namespace

bool only_new_in_force(const app::BulkState& state) {
  if (!state.only_new) return false;
  const std::string_view name = trim_unicode_space(state.project_name);
  return std::any_of(state.projects.begin(), state.projects.end(),
                     [&](const store::GrabProject& p) { return p.name == name; });
}

bool row_visible(const RowTests& tests, std::size_t index) {
  return visible_with(tests, index, lower_unicode(tests.state.filter));
}

const app::BulkView& refresh_view(app::BulkState& s, const app::App& app) {
  app::BulkView& v = s.view;
  const store::Settings& st = app.settings;
  bool sizes_moved = false;
  {
    // The map and its store count are read under one lock so that they match; an unchanged count
    // saves copying the map again.
    std::lock_guard lock(s.probe_results->mutex);
    if (!v.valid || s.probe_results->stores != v.sizes_count) {
      v.sizes = s.probe_results->sizes;
      v.sizes_count = s.probe_results->stores;
      sizes_moved = true;
    }
  }
  const bool only_new = only_new_in_force(s);
  // Every input that visible_with reads has to be compared here and copied below, or the table
  // would keep showing an old result. A row's tick is left out because it does not affect
  // visibility.
  const bool same = v.valid && !sizes_moved && v.rows_version == s.rows_version && v.row_count == s.rows.size() &&
                    v.seen_version == s.seen_version && v.mode == s.mode && v.only_types == s.only_types &&
                    v.only_new == only_new && v.filter == s.filter && v.include == st.grab_include &&
                    v.exclude == st.grab_exclude && v.capture_exts == st.capture_exts && v.min_mb == st.grab_min_mb &&
                    v.max_mb == st.grab_max_mb;
  if (!same) {
    v.rows_version = s.rows_version;
    v.row_count = s.rows.size();
    v.seen_version = s.seen_version;
    v.mode = s.mode;
    v.only_types = s.only_types;
    v.only_new = only_new;
    v.filter = s.filter;
    v.include = st.grab_include;
    v.exclude = st.grab_exclude;
    v.capture_exts = st.capture_exts;
    v.min_mb = st.grab_min_mb;
    v.max_mb = st.grab_max_mb;
    v.valid = true;
    const std::vector<std::string> types = crawl::capture_types(st.capture_exts);
    const RowTests tests{s, st, types, v.sizes, only_new};
    const std::string filter_lower = lower_unicode(s.filter);
    v.visible.clear();
    for (std::size_t i = 0; i < s.rows.size(); ++i)
      if (visible_with(tests, i, filter_lower)) v.visible.push_back(i);
    ++v.computations;
  }
  if (!v.listed_valid || v.listed_rows_version != s.rows_version || v.listed_row_count != s.rows.size() ||
      !same_urls(v.listed_urls, app.downloads)) {
    v.listed_urls.clear();
    v.listed_urls.reserve(app.downloads.size());
    for (const auto& row : app.downloads) v.listed_urls.push_back(row.url);
    // The set holds views into v.listed_urls, so it is built only once that list is complete.
    const std::unordered_set<std::string_view> listed(v.listed_urls.begin(), v.listed_urls.end());
    v.listed.assign(s.rows.size(), false);
    for (std::size_t i = 0; i < s.rows.size(); ++i) v.listed[i] = listed.contains(s.rows[i].url);
    v.listed_rows_version = s.rows_version;
    v.listed_row_count = s.rows.size();
    v.listed_valid = true;
  }
  return v;
}

bool row_addable(const app::BulkState& s, std::size_t index) {
  // An index beyond the listed flags counts as not listed.
  return s.rows[index].selected && !(index < s.view.listed.size() && s.view.listed[index]);
}

std::uint64_t addable_count(const app::BulkState& s) {
  return static_cast<std::uint64_t>(
      std::count_if(s.view.visible.begin(), s.view.visible.end(), [&](std::size_t i) { return row_addable(s, i); }));
}

std::vector<std::string> addable_addresses(const app::BulkState& s) {
  std::vector<std::string> out;
  for (std::size_t i : s.view.visible)
    if (row_addable(s, i)) out.push_back(s.rows[i].url);
  return out;
}

void select_visible(app::BulkState& s, bool on) {
  for (std::size_t i : s.view.visible) s.rows[i].selected = on;
}

}  // namespace kvd::ui
