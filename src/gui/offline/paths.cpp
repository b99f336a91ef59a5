/*
 * Turns addresses into local file paths and writes references between those files. Nothing is
 * remembered between calls, so an address always gives the same path for the same page flag.
 * Callers must ask offline_path_leaves before offline_local_path: the latter would store a ".."
 * segment as "_" instead of refusing it. For style sheets, rewrite_css_urls resolves each
 * reference, asks the caller's mapper for a local path and has relative_href express it from the
 * current file.
 */
#include "gui/offline/paths.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "adres/resolve.h"
#include "base/names.h"
#include "base/text.h"

namespace kvd::offline {
namespace {

bool replaced_in_names(char32_t cp) {
  switch (cp) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
  }
}

// Takes the name up to its first dot. "com1" is reserved and "com10" is not; the superscript
// digits one to three count as digits here. Other characters outside ASCII become a byte that
// matches no name.
bool reserved_device_name(std::u32string_view stem) {
  std::string upper;
  for (char32_t cp : stem) upper += cp < 0x80 ? static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp) : '\x01';
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"})
    if (upper == name) return true;
  if (stem.size() != 4 || !(upper.starts_with("COM") || upper.starts_with("LPT"))) return false;
  char32_t last = stem[3];
  return (last >= '0' && last <= '9') || last == U'\u00B9' || last == U'\u00B2' || last == U'\u00B3';
}

// Keeps empty pieces, "/a//b" giving "", "a", "" and "b", and returns at least one piece, so
// relative_href can drop the last without a check.
std::vector<std::string_view> pieces_of(std::string_view path) {
  std::vector<std::string_view> out;
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

std::string query_mark(std::string_view query) {
  // Unsigned arithmetic wraps, so a query gives the same mark on every run. The mark is nine
  // characters; with ".html" that makes the 14 bytes kNameBytes leaves free.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : query) {
    hash ^= c;
    hash *= 16777619u;
  }
  char mark[16];
  std::snprintf(mark, sizeof mark, "_%08x", hash);
  return mark;
}

// A stored name may hold a real "%", which a browser would decode: "50%25" in the link leads to
// the file "50%". A bare "#" would end the path.
std::string escape_href_piece(std::string_view piece) {
  std::string out;
  for (char c : piece) {
    switch (c) {
      case '%': out += "%25"; break;
      case ' ': out += "%20"; break;
      case '#': out += "%23"; break;
      case '?': out += "%3F"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_http(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

struct AddressParts {
  std::string_view host;   // user and password included
  std::string_view path;   // from its first "/", without the query
  std::string_view query;  // after the first "?"
};

AddressParts split_address(std::string_view address) {
  address = address.substr(0, address.find('#'));
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  auto slash = address.find('/');
  AddressParts parts{address.substr(0, slash), {}, {}};
  if (slash != std::string_view::npos) parts.path = address.substr(slash);
  if (auto q = parts.path.find('?'); q != std::string_view::npos) {
    parts.query = parts.path.substr(q + 1);
    parts.path = parts.path.substr(0, q);
  }
  return parts;
}

// A drive ("c:x") or a device name ("con.html") does not leave: the safe name
// stores it as "c_x" or "_con.html".
bool segment_leaves(std::string_view segment) {
  // Judged after decoding, so "%2e%2e" is seen as "..".
  std::u32string name = utf8_to_code_points(percent_decode(segment));
  if (name.find_first_of(U"/\\") != std::u32string::npos) return true;
  // Windows drops trailing spaces and dots: "..." and ".. " climb as ".." does.
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // A segment of spaces alone is empty by now and does not leave; its stored name is "_".
  return !name.empty() && name.find_first_not_of(U'.') == std::u32string::npos;
}

}  // namespace

bool offline_path_leaves(std::string_view address) {
  for (auto segment : pieces_of(split_address(address).path))
    if (!segment.empty() && segment_leaves(segment)) return true;
  return false;
}

std::string offline_safe_name(std::string_view text) {
  std::u32string name = utf8_to_code_points(text);
  for (char32_t& cp : name)
    if (replaced_in_names(cp)) cp = '_';
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  // Only the part before the first dot matters, so "con.tar.gz" becomes "_con.tar.gz". A name
  // emptied by the trimming becomes "_".
  const bool device = reserved_device_name(std::u32string_view(name).substr(0, name.find('.')));
  std::string out = device || name.empty() ? "_" : "";
  std::size_t chars = out.size();
  for (char32_t cp : name) {
    std::string one;
    append_utf8(one, cp);
    // Whole characters only, within both limits.
    if (chars == kNameChars || out.size() + one.size() > kNameBytes) break;
    out += one;
    ++chars;
  }
  return out;
}

std::vector<std::string> safe_path_segments(std::string_view path) {
  std::vector<std::string> out;
  for (auto segment : pieces_of(path))
    if (!segment.empty()) out.push_back(offline_safe_name(percent_decode(segment)));
  return out;
}

std::string offline_local_path(std::string_view address, bool page) {
  auto [host, path, query] = split_address(address);
  // The login is dropped from the folder name. The last "@" is taken because the login may contain
  // one.
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::string host_folder = ascii_lower(host);
  for (char& c : host_folder)
    if (c == ':') c = '_';

  std::vector<std::string> pieces = safe_path_segments(path);
  if (path.empty() || path.ends_with('/')) {
    pieces.emplace_back("index.html");
  } else if (page) {
    // back() is valid: a path that does not end in "/" has a non-empty last segment, which gave a
    // piece.
    std::string low = ascii_lower(pieces.back());
    if (!low.ends_with(".html") && !low.ends_with(".htm")) pieces.back() += ".html";
  }
  if (!query.empty()) {
    std::string& last = pieces.back();
    auto dot = last.rfind('.');
    // The mark goes before the extension, so the file keeps its type and each query its own name:
    // the page "list.php?p=2" becomes "list.php", the mark, then ".html". A leading dot is no
    // extension, so there the mark goes last.
    if (dot == std::string::npos || dot == 0)
      last += query_mark(query);
    else
      last.insert(dot, query_mark(query));
  }
  std::string out = offline_safe_name(host_folder);
  for (const auto& piece : pieces) out += "/" + piece;
  return out;
}

std::string relative_href(std::string_view from, std::string_view to) {
  auto source = pieces_of(from);
  source.pop_back();  // the folders of the source
  auto target = pieces_of(to);
  std::size_t common = 0;
  while (common < source.size() && common < target.size() && source[common] == target[common]) ++common;
  // One "../" for each source folder that is not shared, then the rest of the target. Two files in
  // one folder share all folders, and only the file name is left.
  std::string out;
  for (std::size_t i = common; i < source.size(); ++i) out += "../";
  for (std::size_t i = common; i < target.size(); ++i) {
    out += escape_href_piece(target[i]);
    if (i + 1 < target.size()) out += '/';
  }
  return out;
}

std::string escape_html_attr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string rewrite_css_urls(std::string_view css, std::string_view base, std::string_view current,
                             const ResourceMapper& mapper) {
  const std::string lower = ascii_lower(css);
  struct Span {
    std::size_t start, end;
  };
  std::vector<Span> spans;
  constexpr std::string_view kSpace = "\t\n\f\r ";
  for (auto at = lower.find("url("); at != std::string::npos;) {
    std::size_t p = at + 4;
    while (p < css.size() && kSpace.find(css[p]) != std::string_view::npos) ++p;
    Span s{p, p};
    if (p < css.size() && (css[p] == '"' || css[p] == '\'')) {
      auto close = css.find(css[p], p + 1);
      s = {p + 1, close == std::string_view::npos ? css.size() : close};
    } else {
      auto end = css.find_first_of("\t\n\f\r )", p);
      s = {p, end == std::string_view::npos ? css.size() : end};
    }
    spans.push_back(s);
    // Continues behind the value, so a "url(" inside it is not taken for another reference.
    at = lower.find("url(", s.end);
  }
  std::string out;
  out.reserve(css.size() + 64);
  std::size_t copied = 0;
  for (const Span& s : spans) {
    std::string_view value = trim_unicode_space(css.substr(s.start, s.end - s.start));
    // A skipped value needs no copying here: `copied` stays put, and the next append carries it
    // over unchanged.
    if (value.empty() || (value.size() >= 5 && value.starts_with("data:")) || value.front() == '#') continue;
    std::string absolute = resolve_url(base, value);
    if (!is_http(absolute)) continue;
    std::string_view address = std::string_view(absolute).substr(0, absolute.find('#'));
    auto local = mapper(address);
    out.append(css.substr(copied, s.start - copied));
    out += local ? relative_href(current, *local) : absolute;
    copied = s.end;
  }
  // With nothing replaced this appends the whole sheet, so the result equals the input;
  // rewrite_page relies on that to drop needless edits.
  out.append(css.substr(copied));
  return out;
}

}  // namespace kvd::offline
