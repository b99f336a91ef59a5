// The clipboard watcher: an address of a listed file type copied anywhere is
// offered once, as if it had been typed into the Add dialog.
#include <algorithm>

#include "base/text.h"
#include "gui/app/app.h"
#include "gui/store/web.h"

namespace kvd::app {

std::string capture_extension(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  std::string_view name = address.substr(address.rfind('/') + 1);
  if (name.empty() || name == "..") return "";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return lower_unicode(name.substr(dot + 1));
}

bool extension_listed(std::string_view list, std::string_view extension) {
  if (extension.empty()) return false;
  std::size_t from = 0;
  while (from <= list.size()) {
    const std::size_t end = std::min(list.find_first_of("\t\n\r ,;", from), list.size());
    std::string_view piece = trim_unicode_space(list.substr(from, end - from));
    while (piece.starts_with('.')) piece.remove_prefix(1);
    if (!piece.empty() && lower_unicode(piece) == extension) return true;
    from = end + 1;
  }
  return false;
}

void App::watch_clipboard() {
  if (desktop().clipboard_sequence() == clipboard_seq) return;
  // The text read with the change, off this thread: an owner that never answers
  // cannot hold the window.
  const ClipboardChange change = desktop().clipboard_change();
  // Consumed first: a change seen while watching is off or a window is open is
  // never offered later.
  clipboard_seq = change.sequence;
  if (!settings.watch_clipboard || info_dialog || add_url || bulk) return;
  const std::optional<std::string>& text = change.text;
  if (!text) return;
  const std::string_view candidate = trim_unicode_space(*text);
  if (!store::is_url(candidate)) return;
  const auto points = utf8_to_code_points(candidate);
  if (std::any_of(points.begin(), points.end(), is_unicode_space)) return;
  if (!extension_listed(settings.capture_exts, capture_extension(candidate))) return;
  const std::string url(candidate);
  for (const auto& row : downloads)
    if (row.url == url) return;  // never offered twice, whatever the duplicate rule
  desktop().focus_window();
  add_url_checking_duplicates(url, {}, "");
}

}  // namespace kvd::app
