#pragma once
// The icon the desktop shows for a file type, as straight-alpha RGBA pixels:
// the extension's MIME type from shared-mime-info (globs2), its icon names
// (the MIME "icons" and "generic-icons" files, then the usual name forms), the
// icon found in the desktop's chosen icon theme, else Adwaita, else hicolor, at
// 32 pixels, decoded from PNG.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/logo/logo.h"

namespace kvd {

// The lowered text after the last "." of the name's last component; empty when
// there is none, when that "." is the first character, or for "..".
std::string file_extension(std::string_view file_name);

// The MIME type of "*.<extension>" (letter case ignored unless the glob says
// otherwise), the highest weight winning; empty when none matches.
std::string mime_type_for_extension(std::string_view extension);
std::vector<std::string> icon_names_for_type(std::string_view mime_type);
// The themes looked in, in order: the desktop's choice (desktop_icon_theme), Adwaita, hicolor.
std::vector<std::string> icon_theme_order();
// The PNG of the first name found, nearest to `size` pixels, in the first theme that has one.
std::optional<std::filesystem::path> find_theme_icon(std::span<const std::string> names, int size = 32);

// Any PNG as RGBA; none when it does not decode or is above 512 pixels either way.
std::optional<RgbaImage> decode_icon_png(std::span<const std::uint8_t> bytes);

// The whole lookup for an extension ("bin" stands for none). Reads files: call
// it off the drawing thread (FileIconCache does).
std::optional<RgbaImage> shell_icon_rgba(std::string_view extension);

// Where the lookups read: data folders in the freedesktop order (tests point it elsewhere).
void set_icon_data_dirs(std::vector<std::filesystem::path> dirs);

}  // namespace kvd
