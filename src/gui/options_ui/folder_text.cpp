/*
 * Keeps rejected folder texts in a map of drafts beside the settings. A draft hides the stored
 * value until a usable text is typed or the folder is set another way.
 */
#include "gui/options_ui/folder_text.h"

#include "base/text.h"
#include "gui/app/app.h"

namespace kvd::ui {

bool folder_text_usable(std::string_view text, BlankFolder blank) {
  if (blank == BlankFolder::General && trim_unicode_space(text).empty()) return true;
  return app::is_full_folder(text);
}

std::string folder_field_text(const app::FolderDrafts& drafts, std::string_view key, const std::string& stored) {
  auto it = drafts.find(key);
  return it == drafts.end() ? stored : it->second;
}

bool take_folder_text(app::FolderDrafts& drafts, std::string_view key, const std::string& text, BlankFolder blank) {
  if (folder_text_usable(text, blank)) {
    drop_folder_text(drafts, key);
    return true;
  }
  // Looked up first because emplace would leave an existing draft unchanged.
  if (auto it = drafts.find(key); it != drafts.end())
    it->second = text;
  else
    drafts.emplace(std::string(key), text);
  return false;
}

void drop_folder_text(app::FolderDrafts& drafts, std::string_view key) {
  if (auto it = drafts.find(key); it != drafts.end()) drafts.erase(it);
}

}  // namespace kvd::ui
