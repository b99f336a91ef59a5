#pragma once
// The 31 vector icons by number; toolbars, menus and pages keep their icon as this value.
#include <cstdint>

namespace kvd {

enum class IconKind : std::uint8_t {
  add = 0,
  play,
  stop,
  stop_all,
  remove,
  delete_done,
  gear,
  clock,
  queue_start,
  queue_stop,
  globe,
  gauge,
  tray_arrow,
  archive,
  document,
  music,
  program,
  video,
  dots,
  half_circle,
  check,
  list,
  globe_meridians,
  key,
  speaker,
  paint_palette,
  download,
  pencil,
  folder,
  link,
  info,
};
inline constexpr int kIconKindCount = 31;

// The icon of a category (0 compressed .. 5 other).
constexpr IconKind category_icon(int category) { return static_cast<IconKind>(13 + category); }

}  // namespace kvd
