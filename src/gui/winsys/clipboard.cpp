/*
 * Trims text by counting UTF-16 units over decoded code points, then re-encodes the kept prefix as
 * UTF-8.
 */
#include "gui/winsys/clipboard.h"

#include "base/text.h"

namespace kvd::winsys {

std::string clipboard_cut(std::string_view text, std::size_t units) {
  text = text.substr(0, text.find('\0'));
  std::u32string points = utf8_to_code_points(text);
  std::size_t used = 0, keep = 0;
  for (; keep < points.size(); ++keep) {
    std::size_t need = points[keep] > 0xFFFF ? 2 : 1;
    // With units at 3, a second emoji is dropped whole, since 2 + 2 > 3.
    if (used + need > units) break;
    used += need;
  }
  points.resize(keep);
  return code_points_to_utf8(points);
}

}  // namespace kvd::winsys
