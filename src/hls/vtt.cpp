#include "hls/vtt.h"

#include <unicode/uchar.h>


#include "base/files.h"
#include "hls/credentials.h"
#include "hls/playlist.h"
#include "net/fetch.h"

namespace kvd::hls {

namespace {

// Letters and digits in the Unicode sense: alphabetic, or any kind of number.
bool is_alnum_code_point(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (u_isUAlphabetic(cp)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string merge_vtt(const std::vector<std::string>& bodies) {
  std::string doc;
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    std::string_view raw = bodies[k];
    while (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
      text += raw[i];
    }
    std::string part;
    if (trim_space(text).starts_with("WEBVTT")) {
      auto blank = text.find("\n\n");
      if (blank != std::string::npos)
        part = k == 0 ? text.substr(0, blank) + "\n\n" + text.substr(blank + 2) : text.substr(blank + 2);
      else if (k == 0)
        part = text;
    } else {
      part = text;
    }
    if (doc.size() + part.size() > VTT_LIMIT) break;
    if (!doc.empty() && !doc.ends_with("\n\n")) doc += doc.ends_with('\n') ? "\n" : "\n\n";
    while (part.ends_with('\n')) part.pop_back();
    doc += part;
    doc += '\n';
  }
  if (!doc.starts_with("WEBVTT")) doc = "WEBVTT\n\n" + doc;
  return doc;
}

std::string subtitle_tag(std::string_view tag, std::size_t index) {
  std::string out;
  std::size_t taken = 0, i = 0;
  while (i < tag.size() && taken < 24) {
    auto b = static_cast<unsigned char>(tag[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > tag.size()) n = 1;
    char32_t c = n == 1 ? b : (b & (0x7F >> n));
    bool valid = n == 1 ? b < 0x80 : true;
    for (std::size_t j = 1; j < n && valid; ++j) {
      auto t = static_cast<unsigned char>(tag[i + j]);
      if ((t & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (t & 0x3F);
    }
    if (!valid) n = 1;
    if (valid && (c == '-' || c == '_' || is_alnum_code_point(c))) {
      out.append(tag.substr(i, n));
      ++taken;
    }
    i += n;
  }
  return out.empty() ? std::to_string(index + 1) : out;
}

std::string file_stem(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty()) return "video";
  if (name == "..") return name;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::filesystem::path subtitle_path(const std::filesystem::path& media_path, std::string_view tag) {
  const auto folder = media_path.parent_path();
  const std::string stem = file_stem(media_path), t(tag);
  auto candidate = folder / (stem + "." + t + ".vtt");
  std::error_code ec;
  for (int n = 2; std::filesystem::symlink_status(candidate, ec).type() != std::filesystem::file_type::not_found &&
                  n < 100;
       ++n)
    candidate = folder / (stem + "." + t + "." + std::to_string(n) + ".vtt");
  return candidate;
}

void download_subtitles(const std::vector<std::string>& urls, const std::filesystem::path& media_path,
                        std::string_view tag, std::size_t index, const DownloadOptions& options,
                        std::string_view given_for, const Progress& progress) {
  std::vector<std::string> bodies;
  std::size_t fetched = 0;
  for (const auto& url : urls) {
    if (progress.stopped() || fetched > VTT_LIMIT) return;
    if (!is_http_url(url)) return;
    auto body = http_get_bytes(url, options_for_address(url, given_for, options), progress.stop.token());
    if (!body) return;
    fetched += body->text.size();
    bodies.push_back(std::move(body->text));
  }
  if (bodies.empty()) return;
  std::string doc = merge_vtt(bodies);
  // Flushed with its folder: the download is done once this returns.
  AtomicWrite how;
  how.retry_rename = false;
  how.sync_folder = true;
  (void)write_atomic(subtitle_path(media_path, subtitle_tag(tag, index)), doc, how);
}

}  // namespace kvd::hls
