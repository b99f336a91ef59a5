#pragma once
// The folder fields of the Options pages: a text that is no full path stays in its
// field with the reason, and never reaches the settings, where a download or "Open"
// would take it from wherever the program was started.
#include <string>
#include <string_view>

#include "gui/app/window_states.h"

namespace kvd::ui {

// A category's or a site rule's folder may be left blank: the general folder then.
enum class BlankFolder : bool { Refused, General };

// Whether the text may be stored.
bool folder_text_usable(std::string_view text, BlankFolder blank);

// What the field under `key` shows: the text the user left there, or the stored one.
std::string folder_field_text(const app::FolderDrafts& drafts, std::string_view key, const std::string& stored);

// The field's text after an edit: true when it is to be stored (the caller stores it),
// else it is kept as the field's own text.
bool take_folder_text(app::FolderDrafts& drafts, std::string_view key, const std::string& text, BlankFolder blank);

// A folder set some other way (the chooser, a button) replaces the field's own text.
void drop_folder_text(app::FolderDrafts& drafts, std::string_view key);

}  // namespace kvd::ui
