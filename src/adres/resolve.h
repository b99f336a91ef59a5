#pragma once
// Turning references found in documents (playlist lines, manifest base
// addresses, links, style-sheet addresses) into absolute addresses. Plain text
// in, plain text out: nothing is trimmed, decoded, encoded or case-folded.
#include <string>
#include <string_view>

namespace kvd {

// The reference resolved against the address of the document it came from.
// Unlike RFC 3986, an empty reference or a lone fragment resolves against the
// base's directory, a base without "://" counts as https, and ".." never
// climbs above the root.
std::string resolve_url(std::string_view base, std::string_view reference);

// "." and ".." taken out of a path; a query after the first "?" is kept as it is.
std::string remove_dot_segments(std::string_view path);

}  // namespace kvd
