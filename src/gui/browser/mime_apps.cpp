/*
 * Edits and reads one group of mimeapps.list purely as text; no file is touched here. The text is
 * cut into lines, the group's range is found, and each association changes, adds or drops a single
 * line before everything is joined again. with_associations and added_associations share the same
 * line parsing, so a caller can use the second to check the result of the first.
 */
#include "gui/browser/mime_apps.h"

#include <algorithm>
#include <optional>

#include "base/text.h"

namespace kvd::browser {
namespace {

constexpr std::string_view kGroup = "[Added Associations]";

// The file's lines; the line feed ending the last one opens no line of its own.
std::vector<std::string> lines_of(std::string_view text) {
  // "a\nb\n" gives the lines a and b. Calling back() relies on split_lines returning at least one
  // piece, even for empty text.
  std::vector<std::string_view> pieces = split_lines(text);
  if (pieces.back().empty()) pieces.pop_back();
  return {pieces.begin(), pieces.end()};
}

bool is_header(std::string_view line) {
  line = trim_ascii(line);
  return line.starts_with('[') && line.ends_with(']');
}

// The key of a "key=value" line, or nothing for a comment, a blank or a header.
std::optional<std::string_view> key_of(std::string_view line) {
  // The returned key is a view into the given line and must not outlive it.
  const std::string_view t = trim_ascii(line);
  if (t.empty() || t.front() == '#' || is_header(t)) return std::nullopt;
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim_ascii(t.substr(0, eq));
}

// Meant for lines that key_of accepted, so there is an '='. Empty pieces are dropped: "t=x;;y"
// gives x and y, with or without a final semicolon.
std::vector<std::string> ids_of(std::string_view line) {
  std::string_view value = line.substr(line.find('=') + 1);
  std::vector<std::string> ids;
  while (!value.empty()) {
    const std::size_t end = value.find(';');
    if (std::string_view id = trim_ascii(value.substr(0, end)); !id.empty()) ids.emplace_back(id);
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return ids;
}

std::string line_of(std::string_view mime, const std::vector<std::string>& ids) {
  std::string line(mime);
  line += '=';
  for (const std::string& id : ids) line += id + ";";
  return line;
}

// The first line of the group and one past its last.
std::optional<std::pair<std::size_t, std::size_t>> group_range(const std::vector<std::string>& lines) {
  // Only the first group of this name counts. It runs to the next header or the end of the text,
  // and it may be empty.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trim_ascii(lines[i]) != kGroup) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && !is_header(lines[end])) ++end;
    return std::pair{i + 1, end};
  }
  return std::nullopt;
}

}  // namespace

std::string with_associations(std::string_view text, const std::vector<Association>& associations, bool add) {
  std::vector<std::string> lines = lines_of(text);
  auto range = group_range(lines);
  if (!range) {
    // With no group there is nothing to take off, so the text goes back byte for byte.
    if (!add) return std::string(text);
    if (!lines.empty() && !trim_ascii(lines.back()).empty()) lines.emplace_back();
    lines.emplace_back(kGroup);
    range = std::pair{lines.size(), lines.size()};
  }
  // References into the range: end has to follow each inserted or erased line, or the next
  // association would search the wrong lines.
  auto& [first, end] = *range;
  for (const Association& a : associations) {
    // at == end means the type has no line yet. When a type has several lines the last one is
    // used, as in added_associations.
    std::size_t at = end;
    for (std::size_t i = first; i < end; ++i)
      if (key_of(lines[i]) == a.mime) at = i;
    std::vector<std::string> ids = at < end ? ids_of(lines[at]) : std::vector<std::string>{};
    const bool listed = std::ranges::find(ids, a.desktop_id) != ids.end();
    // Already in the wanted state, so the line keeps its own spacing and order.
    if (add == listed) continue;
    if (add) {
      // Only for an empty list: with ahead x.desktop and our id y.desktop the line becomes
      // "type=x.desktop;y.desktop;". A list that has programs keeps its first one.
      if (ids.empty() && !a.ahead.empty() && a.ahead != a.desktop_id) ids.push_back(a.ahead);
      ids.push_back(a.desktop_id);
    } else {
      std::erase(ids, a.desktop_id);
    }
    if (at == end) {
      // After the group's last line that is not blank, so a blank line before the
      // next group stays where it was.
      std::size_t after = end;
      while (after > first && trim_ascii(lines[after - 1]).empty()) --after;
      // With the header at 0, an entry at 1, a blank at 2 and the next header at 3, the new line
      // goes in at 2 and end moves from 3 to 4.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after), line_of(a.mime, ids));
      ++end;
    } else if (ids.empty()) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
      --end;
    } else {
      lines[at] = line_of(a.mime, ids);
    }
  }
  // A comment line counts as content and keeps the group; blank lines alone do not. The erase
  // starts at first - 1 to take the header too.
  const bool empty_group = std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(first),
                                       lines.begin() + static_cast<std::ptrdiff_t>(end),
                                       [](const std::string& l) { return trim_ascii(l).empty(); });
  if (empty_group) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first - 1),
                               lines.begin() + static_cast<std::ptrdiff_t>(end));
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  // Text with nothing but blanks left becomes empty, which the caller can take as a sign that the
  // file is no longer needed.
  if (std::all_of(out.begin(), out.end(), [](char c) { return c == '\n' || c == ' ' || c == '\t' || c == '\r'; }))
    return {};
  return out;
}

std::vector<std::string> added_associations(std::string_view text, std::string_view mime) {
  const std::vector<std::string> lines = lines_of(text);
  const auto range = group_range(lines);
  if (!range) return {};
  std::vector<std::string> ids;
  for (std::size_t i = range->first; i < range->second; ++i)
    if (key_of(lines[i]) == mime) ids = ids_of(lines[i]);
  return ids;
}

}  // namespace kvd::browser
