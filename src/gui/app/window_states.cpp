/*
 * Fills the states behind the windows: chosen folders wait under their field's name until a frame
 * takes them, and the batch window's state is made from a mode or from pasted text.
 */
#include "gui/app/window_states.h"

#include "base/address.h"
#include "base/text.h"
#include "gui/grabber/links.h"

namespace kvd::app {

void FolderPicks::put(std::string target, std::filesystem::path folder) {
  std::lock_guard lock(m_);
  // A newer choice replaces one not yet taken, so a field has at most one folder waiting.
  std::erase_if(picks_, [&](const auto& pick) { return pick.first == target; });
  picks_.emplace_back(std::move(target), std::move(folder));
}

std::optional<std::filesystem::path> FolderPicks::take(std::string_view target) {
  std::lock_guard lock(m_);
  for (auto it = picks_.begin(); it != picks_.end(); ++it)
    if (it->first == target) {
      // Moved out before the erase, which destroys the pair `it` points to.
      std::filesystem::path folder = std::move(it->second);
      picks_.erase(it);
      return folder;
    }
  return std::nullopt;
}

BulkState BulkState::make(BulkMode mode) {
  BulkState state;
  state.mode = mode;
  return state;
}

void BulkState::show_page_address(std::string address) {
  url = address_for_display(address);
  url_stored = std::move(address);
}

std::string BulkState::page_address() const { return address_from_shown(trim_unicode_space(url), url_stored); }

BulkState open_link_list(std::string_view text) {
  BulkState state = BulkState::make(BulkMode::List);
  state.list = std::string(text);
  for (auto& url : grabber::extract_urls(text)) state.rows.push_back({std::move(url), true});
  return state;
}

}  // namespace kvd::app
