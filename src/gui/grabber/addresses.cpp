/*
 * Picks single addresses apart by searching for their separators, without checking that the
 * address is well formed. file_name_from_url and is_page_url cut the query and fragment first,
 * since a "/" or "." in there would be mistaken for part of the path.
 */
#include "gui/grabber/addresses.h"

#include <array>

#include "base/ftp_scheme.h"
#include "base/names.h"
#include "base/text.h"

namespace kvd::grabber {
namespace {

constexpr std::array<std::string_view, 10> PAGE_EXTENSIONS = {"pl",  "htm",  "php",  "asp",   "jsp",
                                                             "cgi", "html", "aspx", "xhtml", "shtml"};

std::string_view before_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

// "dir/a%20b.zip?next=/c" gives "a b.zip"; decoding comes last, so an encoded slash does not split
// the name.
std::string file_name_from_url(std::string_view url) {
  url = before_query(url);
  if (auto slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
  return percent_decode(url);
}

std::string url_host_port(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view host = url.substr(scheme_end + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  // The last "@" ends the user part, so a password may contain one itself.
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return ascii_lower(host);
}

bool is_page_url(std::string_view url) {
  if (ftp_scheme(url)) return false;
  url = before_query(url);
  // Without this the slashes of "://" would make a bare host look like a last segment.
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
  auto slash = url.rfind('/');
  if (slash == std::string_view::npos) return true;
  std::string_view segment = url.substr(slash + 1);
  auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return true;
  std::string ext = ascii_lower(segment.substr(dot + 1));
  for (auto page : PAGE_EXTENSIONS)
    if (ext == page) return true;
  return false;
}

bool has_download_extension(std::string_view lower_extension) {
  if (lower_extension.empty()) return false;
  std::string_view list = DOWNLOAD_EXTENSIONS;
  while (!list.empty()) {
    auto space = list.find(' ');
    // Whole words are compared, so "z" does not match inside "7z"; when no space is left, substr
    // takes the last word.
    if (list.substr(0, space) == lower_extension) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace kvd::grabber
