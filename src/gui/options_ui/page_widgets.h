#pragma once
// Controls the Options pages share beside the setting row and its switches: text
// fields (multi-line ones with a placeholder, and fields over an address that keep
// its password out of sight) and whole-number drag fields that keep their range
// also when typed into. (Folders are chosen through App::choose_folder and come
// back in App::folder_picks.)
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvd::ui {

inline constexpr float kPageFieldMaxWidth = 380;

// The available width, at most `cap`.
float field_width(float cap = kPageFieldMaxWidth);

// One-line and multi-line fields `width` wide; true when the text was edited in
// this frame. The placeholder shows greyed while the text is empty.
bool line_field(const char* id, std::string& text, float width, std::string_view placeholder = {});
bool lines_field(const char* id, std::string& text, float width, int lines, std::string_view placeholder = {});

// A field over an address, drawn by `field` over the text it is given (true when
// edited): a password in the address shows as "***", and a text left as shown, or
// typed back to it during the edit, stands for the stored address, password and
// all. True when the text was edited in this frame.
bool address_field(std::string& stored, const std::function<bool(std::string& shown)>& field);

// Whole numbers from `min` to `max`, 0.25 per point dragged; `suffix` follows the
// number. True when the value changed in this frame.
bool drag_number(const char* id, std::uint64_t& value, std::uint64_t min, std::uint64_t max,
                 std::string_view suffix = {});
bool drag_number(const char* id, std::uint32_t& value, std::uint32_t min, std::uint32_t max,
                 std::string_view suffix = {});

}  // namespace kvd::ui
