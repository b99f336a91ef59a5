#pragma once
// What the browser extension should take over, as the windowed program's settings
// say: {"exts": [...] | null, "minMb": <as stored> | null, "skip": [...] | null}.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kvd {

// From settings.json in the data folder, read anew on every call. A missing or
// unreadable file, one that is not a JSON object, or a missing key gives null.
json::Value capture_rules();
json::Value capture_rules(const std::filesystem::path& settings_file);

// "ZIP, .Rar;;7z" -> zip rar 7z: cut at space , ; CR LF tab, trimmed, leading
// dots removed, lower-cased, empty entries dropped.
std::vector<std::string> split_setting_list(std::string_view list);

}  // namespace kvd
