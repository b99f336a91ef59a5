#include "gui/grabber/links.h"

#include <unordered_set>
#include <utility>

#include "base/text.h"

namespace kvd::grabber {
namespace {

bool cuts_piece(char32_t cp) { return is_unicode_space(cp) || cp == '"' || cp == '\'' || cp == '<' || cp == '>'; }

// The piece from the first scheme found, the schemes tried in this order.
std::string_view candidate(std::string_view piece) {
  while (!piece.empty() && std::string_view(")],.;").find(piece.back()) != std::string_view::npos)
    piece.remove_suffix(1);
  for (std::string_view scheme : {"http://", "https://", "ftp://", "ftps://", "ftpes://"})
    if (auto at = piece.find(scheme); at != std::string_view::npos) return piece.substr(at);
  return {};
}

// The code point at `at` and its length; a broken sequence is one byte of U+FFFD.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (len == 0 || at + len > text.size()) return {0xFFFD, 1};
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  return {cp, len};
}

}  // namespace

std::vector<std::string> extract_urls(std::string_view text) {
  std::vector<std::string> found;
  std::unordered_set<std::string_view> seen;
  auto take = [&](std::string_view piece) {
    std::string_view url = candidate(piece);
    if (url.size() <= 10 || !seen.insert(url).second) return;
    found.emplace_back(url);
  };
  // Walk code points so that multi-byte white space also cuts; positions stay byte offsets.
  std::size_t start = 0, at = 0;
  while (at < text.size() && found.size() < kMaxExtractedUrls) {
    auto [cp, len] = code_point_at(text, at);
    if (cuts_piece(cp)) {
      take(text.substr(start, at - start));
      start = at + len;
    }
    at += len;
  }
  if (found.size() < kMaxExtractedUrls) take(text.substr(start));
  return found;
}

}  // namespace kvd::grabber
