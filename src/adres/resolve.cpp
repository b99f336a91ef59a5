/*
 * Builds an absolute address from a base and a reference by cutting the base into scheme,
 * authority and path and keeping as much of it as the reference leaves out. A reference with its
 * own scheme is returned untouched. Path references go through remove_dot_segments, which works on
 * a list of segments; those starting with "//" or "?" skip it.
 */
#include "adres/resolve.h"

#include <vector>

namespace kvd {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// A scheme of two or more characters before the first ":"; one letter is a
// drive letter, and a reference like that is a relative path.
bool has_scheme(std::string_view ref) {
  auto colon = ref.find(':');
  // "c:/x" fails here because its colon is at index 1. "seg/a:b" fails in the loop, as "/" cannot
  // be part of a scheme.
  if (colon == std::string_view::npos || colon < 2 || !is_letter(ref[0])) return false;
  for (std::size_t i = 1; i < colon; ++i)
    if (!is_scheme_char(ref[i])) return false;
  return true;
}

}  // namespace

std::string remove_dot_segments(std::string_view text) {
  // The query is set aside first so that dots in it survive: "/a/../b?x=/../y" becomes
  // "/b?x=/../y".
  auto q = text.find('?');
  std::string_view path = text.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : text.substr(q);

  std::vector<std::string_view> out;
  for (std::size_t pos = 0;;) {
    auto slash = path.find('/', pos);
    std::string_view seg = path.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
    bool last = slash == std::string_view::npos;
    if (seg == ".") {
      // A final "." or ".." names a directory, and the empty entry keeps its closing slash:
      // "/a/b/.." becomes "/a/".
      if (last) out.emplace_back();
    } else if (seg == "..") {
      // The first entry stays: for an absolute path it is the root.
      if (out.size() >= 2) out.pop_back();
      if (last) out.emplace_back();
    } else {
      out.push_back(seg);
    }
    if (last) break;
    pos = slash + 1;
  }

  std::string result;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  if (!result.starts_with('/')) result.insert(result.begin(), '/');
  result += query;
  return result;
}

std::string resolve_url(std::string_view base, std::string_view ref) {
  if (has_scheme(ref)) return std::string(ref);

  std::string_view scheme = "https";
  std::string_view rest = base;
  if (auto sep = base.find("://"); sep != std::string_view::npos) {
    scheme = base.substr(0, sep);
    rest = base.substr(sep + 3);
  }
  auto auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view base_path =
      auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  // Without this cut, a slash inside the base's query would be taken for the end of its directory
  // below.
  base_path = base_path.substr(0, base_path.find_first_of("?#"));

  std::string result(scheme);
  result += "://";
  if (ref.starts_with("//")) {
    result += ref.substr(2);
    return result;
  }
  result += authority;
  if (ref.starts_with('/')) {
    result += remove_dot_segments(ref);
  } else if (ref.starts_with('?')) {
    result += base_path.empty() ? std::string_view("/") : base_path;
    result += ref;
  } else {
    // The base's last segment is dropped and its slash kept: "/a/b.m3u8" with "../s.ts" joins to
    // "/a/../s.ts", then becomes "/s.ts".
    auto slash = base_path.rfind('/');
    std::string joined(slash == std::string_view::npos ? std::string_view("/") : base_path.substr(0, slash + 1));
    joined += ref;
    result += remove_dot_segments(joined);
  }
  return result;
}

}  // namespace kvd
