#pragma once
// Reading the user's language and theme files.
#include <filesystem>
#include <optional>
#include <string>

namespace kvd {

// The whole file as bytes; nothing when it cannot be opened or read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// The name without its extension when the extension is exactly "json" and the
// last dot is not the name's first character (".json" and "a.JSON" give nothing).
std::optional<std::string> json_file_stem(const std::filesystem::path& path);

}  // namespace kvd
