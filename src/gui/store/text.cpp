/*
 * Lower-cases UTF-8 text through ICU and splits it at white space with a small decoder of its own.
 * The pieces are views into the caller's text, which must outlive them.
 */
#include "gui/store/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kvd::store {

namespace {

// The white-space character starting at i (its length), or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return is_unicode_space(b) ? 1 : 0;
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // A stray continuation byte or a sequence cut off by the end is no space.
  if (i + n > s.size() || n == 1) return 0;
  // Keeps the lead byte's payload bits: C2 A0 gives 2, then (2 << 6) | 0x20 = U+00A0.
  char32_t cp = b & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return is_unicode_space(cp) ? n : 0;
}

}  // namespace

std::string lower_unicode(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules would map
  // "I" to a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = 0;
  while (i < text.size()) {
    std::size_t n = space_at(text, i);
    if (n == 0) {
      ++i;
      continue;
    }
    if (i > start) out.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace kvd::store
