#pragma once
// Finding download addresses in free text: pasted lists, list files, dropped text.
#include <string>
#include <string_view>
#include <vector>

namespace kvd::grabber {

inline constexpr std::size_t kMaxExtractedUrls = 20000;

// The http, https, ftp, ftps and ftpes addresses of `text`, in order of first
// appearance, without repeats, at most kMaxExtractedUrls. Pieces end at white space
// and at quotes and angle brackets; trailing ")", ",", ".", ";" and "]" are dropped.
std::vector<std::string> extract_urls(std::string_view text);

}  // namespace kvd::grabber
