#pragma once
// The visible rows of the download table: icon and name, size, the status cell
// with its animated bar, time left, speed, last try and description; clicks
// become selection changes and a download-window request.
#include <imgui.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "gui/main_window/table.h"

namespace kvd::ui {

// File-type icons by lower-case extension; none while unknown or when the desktop has none.
class FileIcons {
 public:
  virtual ~FileIcons() = default;
  virtual std::optional<ImTextureID> texture(std::string_view extension) = 0;
};

// The file name's extension as the icon cache keys it: after the last dot, ASCII
// lower-cased; empty for "..", a name without a dot, or one whose only dot leads.
std::string icon_key(std::string_view file_name);

std::string time_left_text(double seconds);

// Moves the drawn fraction of a bar toward the true one, by the share of the gap that
// `elapsed` seconds close; a gap below half a pixel of the table's bar is closed at once.
float glide_toward(float& shown, float truth, float elapsed);

void paint_download_rows(app::App& app, TableState& state, const TableFrame& frame, std::span<const std::size_t> shown,
                         std::size_t first, std::size_t last, float width);

}  // namespace kvd::ui
