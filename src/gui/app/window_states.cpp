#include "gui/app/window_states.h"

#include "gui/grabber/links.h"

namespace kvd::app {

BulkState BulkState::make(BulkMode mode) {
  BulkState state;
  state.mode = mode;
  return state;
}

BulkState open_link_list(std::string_view text) {
  BulkState state = BulkState::make(BulkMode::List);
  state.list = std::string(text);
  for (auto& url : grabber::extract_urls(text)) state.rows.push_back({std::move(url), true});
  return state;
}

}  // namespace kvd::app
