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
    const std::size_t here = at;
    if (cuts_piece(next_code_point(text, at))) {
      take(text.substr(start, here - start));
      start = at;
    }
  }
  if (found.size() < kMaxExtractedUrls) take(text.substr(start));
  return found;
}

}  // namespace kvd::grabber
