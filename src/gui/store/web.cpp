#include "gui/store/web.h"

#include "base/address.h"
#include "base/text.h"

namespace kvd::store {

namespace {

bool starts_nocase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

bool is_ftp(std::string_view text) {
  return starts_nocase(text, "ftp://") || starts_nocase(text, "ftps://") || starts_nocase(text, "ftpes://");
}

}  // namespace

bool host_matches_pattern(std::string_view pattern, std::string_view host) {
  std::string p = lower_unicode(pattern);
  std::string h = lower_unicode(host);
  std::size_t star = p.find('*');
  if (star == std::string::npos) return p == h;
  std::string_view first = std::string_view(p).substr(0, star);
  if (!h.starts_with(first)) return false;
  std::size_t at = first.size();
  std::size_t last_star = p.rfind('*');
  std::string_view tail = std::string_view(p).substr(last_star + 1);
  // The middle pieces in order, each after the previous match.
  std::size_t from = star + 1;
  while (from <= last_star) {
    std::size_t next = p.find('*', from);
    std::string_view piece = std::string_view(p).substr(from, next - from);
    if (!piece.empty()) {
      std::size_t found = h.find(piece, at);
      if (found == std::string::npos) return false;
      at = found + piece.size();
    }
    from = next + 1;
  }
  return h.size() >= at + tail.size() && std::string_view(h).ends_with(tail);
}

// The host the clients connect to, read by the same rules as theirs: a login or rule
// chosen for one host must never go to another.
std::string url_host(std::string_view address) { return lower_unicode(split_address(address).host); }

bool is_url(std::string_view text) {
  if (text.size() <= 10) return false;
  if (!text.starts_with("http://") && !text.starts_with("https://") && !is_ftp(text)) return false;
  return split_unicode_space(text).size() == 1 && trim_unicode_space(text).size() == text.size();
}

}  // namespace kvd::store
