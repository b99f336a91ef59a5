// The batch window's rows from the text the user types, in the frame it changed.
#include <unordered_map>

#include "gui/app/window_states.h"
#include "gui/grabber/links.h"
#include "gui/grabber/patterns.h"
#include "gui/i18n/i18n.h"
#include "gui/store/web.h"

namespace kvd::app {

// Both functions rebuild the batch rows from typed text and bump rows_version even when no row
// results. The pattern form is all or nothing: one bad address leaves the list empty and sets the
// error. The list form carries ticks over by address.
void update_pattern_rows(BulkState& state) {
  state.rows.clear();
  ++state.rows_version;
  auto urls = grabber::expand_url_pattern(state.pattern);
  if (!urls) {
    state.error = urls.error().fmt();
    return;
  }
  for (const auto& url : *urls) {
    if (!store::is_url(url)) {
      state.error = tr("add.bad_url");
      return;
    }
  }
  for (auto& url : *urls) state.rows.push_back({std::move(url), true});
  state.error.clear();
}

void update_list_rows(BulkState& state) {
  std::unordered_map<std::string, bool> ticked;
  for (const auto& row : state.rows) ticked[row.url] = row.selected;
  state.rows.clear();
  ++state.rows_version;
  for (auto& url : grabber::extract_urls(state.list)) {
    auto was = ticked.find(url);
    // An address that was not in the old rows starts ticked; one the user unticked stays unticked.
    const bool selected = was == ticked.end() || was->second;
    state.rows.push_back({std::move(url), selected});
  }
}

}  // namespace kvd::app
