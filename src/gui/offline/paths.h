#pragma once
// Where an offline copy stores each address, and the rewriting of references
// between the stored files. Pure text functions, except the mapper that
// rewrite_css_urls calls.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvd::offline {

// At most this many characters per name, before a page suffix or query mark.
inline constexpr std::size_t kNameChars = 120;
// Linux takes 255 bytes per name; the query mark and ".html" need 14 of them.
inline constexpr std::size_t kNameBytes = 255 - 14;

// A name any file system here and on Windows accepts: reserved characters and
// controls become "_", trailing dots and spaces go, device names get "_" in
// front; never empty, "." or "..".
std::string offline_safe_name(std::string_view text);

// The safe names of the non-empty, percent-decoded segments of a URL path.
std::vector<std::string> safe_path_segments(std::string_view path);

// Whether the address's path would leave the copy's folder if its segments were
// taken as they stand, decoded: a segment of dots ("..", "."), or one holding a
// separator ("%2F", "%5C": an absolute or climbing path). The copy refuses such
// addresses instead of storing them under a made-up name. A drive ("C:") or a
// device ("CON", "lpt1.txt") stays inside: offline_safe_name renames it.
bool offline_path_leaves(std::string_view address);

// "host_port/dir/name": the host folder, then the path's safe pieces, with
// "index.html" for directories, ".html" for pages and a hash mark for a query.
std::string offline_local_path(std::string_view address, bool page);

// The relative address from the file `from` to the file `to` (both local paths).
std::string relative_href(std::string_view from, std::string_view to);

// "&", the quotes, "<" and ">" as entities.
std::string escape_html_attr(std::string_view text);

// Local path of an absolute address (without fragment), or none when it is not copied.
using ResourceMapper = std::function<std::optional<std::string>(std::string_view)>;

// The style sheet with each url(...) pointing at its local copy (relative to
// `current`), or at its absolute address when the mapper gives none.
std::string rewrite_css_urls(std::string_view css, std::string_view base, std::string_view current,
                             const ResourceMapper& mapper);

}  // namespace kvd::offline
