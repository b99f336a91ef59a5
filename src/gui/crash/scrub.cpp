/*
 * Replaces addresses, paths and the login name in a text with fixed marks, in three passes that
 * each work on the result of the one before. Quoted runs go first because a quoted path may
 * contain spaces, at which the word pass would cut it apart. The name is searched last, over whole
 * code points, which is why the text is turned into valid UTF-8 before the first pass.
 */
#include "gui/crash/scrub.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/text.h"

namespace kvd::crash {

namespace {

bool is_address(std::string_view s) {
  return s.find("://") != std::string_view::npos || (s.size() >= 4 && s.starts_with("www."));
}

bool is_path(std::string_view s) {
  return s.find('\\') != std::string_view::npos || s.find(":/") != std::string_view::npos;
}

// Empty pieces are kept, so joining with the same character restores the text: "a  b" split at
// spaces gives "a", "" and "b". The pieces are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(at, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string scrub_quoted(std::string_view text) {
  std::vector<std::string_view> pieces = split(text, '"');
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += '"';
    std::string_view p = pieces[i];
    // Pieces with an odd index follow an opening quote: open "/a b" failed splits so that /a b has
    // index 1. After an unpaired quote the rest of the text counts as quoted.
    if (i % 2 == 1 && is_address(p))
      out += kAddressMark;
    else if (i % 2 == 1 && (is_path(p) || p.starts_with('/')))
      out += kPathMark;
    else
      out += p;
  }
  return out;
}

std::string scrub_words(std::string_view text) {
  std::vector<std::string_view> words = split(text, ' ');
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    std::string_view w = words[i];
    // Delimiters are ASCII, so the core's edges are byte positions.
    std::size_t b = 0, e = w.size();
    while (b < e && is_scrub_delimiter(static_cast<unsigned char>(w[b]))) ++b;
    while (e > b && is_scrub_delimiter(static_cast<unsigned char>(w[e - 1]))) --e;
    // For the word (/home/a), b is 1 and e is 8, so the core is /home/a and the result is (<yol>)
    // with its brackets kept. A word made only of delimiters has an empty core and is copied as it
    // stands, and so is a lone slash.
    std::string_view core = w.substr(b, e - b);
    std::string_view mark;
    if (!core.empty() && is_address(core))
      mark = kAddressMark;
    else if (!core.empty() && (is_path(core) || (core.starts_with('/') && core.size() > 1)))
      mark = kPathMark;
    if (mark.empty()) {
      out += w;
    } else {
      out += w.substr(0, b);
      out += mark;
      out += w.substr(e);
    }
  }
  return out;
}

// Returns a string because lower-casing can turn one character into several: in full Unicode
// mapping U+0130 becomes "i" and a combining dot.
std::u32string lower_one(char32_t c) {
  if (c < 0x80) return std::u32string(1, static_cast<char32_t>(ascii_lower(static_cast<char>(c))));
  std::string one;
  append_utf8(one, c);
  return utf8_to_code_points(lower_unicode(one));
}

std::string scrub_user(std::string_view text, std::string_view user_name) {
  if (!valid_utf8(user_name)) return std::string(text);
  const std::u32string name_chars = utf8_to_code_points(user_name);
  // Counted in code points, not bytes. A shorter name would match inside many ordinary words.
  if (name_chars.size() < 3) return std::string(text);
  std::u32string name;
  for (char32_t c : name_chars) name += lower_one(c);

  const std::u32string chars = utf8_to_code_points(text);
  std::vector<std::u32string> lowered;
  lowered.reserve(chars.size());
  for (char32_t c : chars) lowered.push_back(lower_one(c));

  // Where the name ends when it matches from `start`: the index after the last
  // text character, or none when it breaks off or ends inside a character's form.
  auto match_end = [&](std::size_t start) -> std::size_t {
    // k runs through the lowered name while i runs through the text, since one text character may
    // use up several of the name's. Returning 0 for no match is unambiguous, as a match ends at
    // start + 1 or later.
    std::size_t k = 0;
    for (std::size_t i = start; i < chars.size(); ++i) {
      for (std::size_t j = 0; j < lowered[i].size(); ++j) {
        if (k == name.size() || lowered[i][j] != name[k]) return 0;
        ++k;
      }
      if (k == name.size()) return i + 1;
    }
    return 0;
  };

  std::u32string out;
  for (std::size_t i = 0; i < chars.size();) {
    // With the name "ali", the text "ALI-ali" matches at 0 and ends at 3, the hyphen is copied,
    // and the second match runs from 4 to 7. Unmatched characters come from chars, so they keep
    // their letter case.
    if (std::size_t end = match_end(i); end != 0) {
      for (char c : kUserMark) out += static_cast<char32_t>(c);
      i = end;
    } else {
      out += chars[i++];
    }
  }
  return code_points_to_utf8(out);
}

}  // namespace

bool is_scrub_delimiter(char32_t c) {
  switch (c) {
    case '"': case '\'': case '`': case '(': case ')': case '[': case ']':
    case '{': case '}': case '<': case '>': case ',': case ';':
      return true;
    default:
      return false;
  }
}

std::string current_user_name() {
  for (const char* var : {"USER", "LOGNAME"})
    if (const char* v = std::getenv(var); v && *v) return v;
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when there is no such user and then leaves found null. pw_name
  // points into buf, so it is copied into the returned string before buf goes away.
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return {};
}

std::string scrub_text(std::string_view text, std::string_view user_name) {
  return scrub_user(scrub_words(scrub_quoted(utf8_lossy(text))), user_name);
}

std::string scrub_text(std::string_view text) { return scrub_text(text, current_user_name()); }

}  // namespace kvd::crash
