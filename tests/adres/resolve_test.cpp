#include "adres/resolve.h"

#include <gtest/gtest.h>

#include <string>

namespace kvd {
namespace {

struct Case {
  std::string reference;
  std::string expected;
};

TEST(ResolveUrl, PlaylistReferences) {
  // The base's query and fragment never reach a result.
  const std::string base = "https://h/a/b/c.m3u8?token=1#frag";
  const Case cases[] = {
      {"seg/1.ts", "https://h/a/b/seg/1.ts"},
      {"../x.ts", "https://h/a/x.ts"},
      {"../../../../x.ts", "https://h/x.ts"},
      {"/root.ts", "https://h/root.ts"},
      {"/a/./b/../c", "https://h/a/c"},
      {"//cdn.example/p.ts", "https://cdn.example/p.ts"},
      {"//cdn.example/x/../p.ts", "https://cdn.example/x/../p.ts"},
      {"?v=2", "https://h/a/b/c.m3u8?v=2"},
      {"", "https://h/a/b/"},
      {"#top", "https://h/a/b/#top"},
      {"a/./b/.", "https://h/a/b/a/b/"},
      {"sub/..", "https://h/a/b/"},
      {"x?p=../y", "https://h/a/b/x?p=../y"},
      {"mailto:someone", "mailto:someone"},
      {"HTTPS://other.example/x/../y", "HTTPS://other.example/x/../y"},
      {"C:\\file", "https://h/a/b/C:\\file"},
      {"1x:y", "https://h/a/b/1x:y"},
      {"a b:c", "https://h/a/b/a b:c"},
      {"/x:y", "https://h/x:y"},
      {"x/y:z", "https://h/a/b/x/y:z"},
      {"%2E%2E/x", "https://h/a/b/%2E%2E/x"},
      {".../x", "https://h/a/b/.../x"},
      {"..x/y", "https://h/a/b/..x/y"},
      {"a//b/../c", "https://h/a/b/a//c"},
      {"/?q=/../", "https://h/?q=/../"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_url(base, c.reference), c.expected) << c.reference;
}

TEST(ResolveUrl, BasesOfEveryShape) {
  struct BaseCase {
    std::string base;
    std::string reference;
    std::string expected;
  };
  const BaseCase cases[] = {
      {"https://h", "?v=2", "https://h/?v=2"},
      {"https://h", "x", "https://h/x"},
      {"https://h?q", "x", "https://h/x"},
      {"https://h#f", "", "https://h/"},
      {"h/a/page.html", "x.css", "https://h/a/x.css"},
      {"HTTP://H/A/B", "c", "HTTP://H/A/c"},  // the base's letter case is kept
      {"http://user@h:8080/d/", "e", "http://user@h:8080/d/e"},
      {"http://[::1]:81/d/f", "../g", "http://[::1]:81/g"},
      {"ftp://h/dir/file", "/other", "ftp://h/other"},
      {"http:///path/x", "y", "http:///path/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_url(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
}

// RFC 3986, section 5.4, where our rules agree with it (not for "g:h",
// "", "#s" and "g#s/./x").
TEST(ResolveUrl, Rfc3986ExamplesWeShare) {
  const std::string base = "http://a/b/c/d;p?q";
  const Case cases[] = {
      {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},       {"/g", "http://a/g"},
      {"//g", "http://g"},             {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},     {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},     {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {".", "http://a/b/c/"},          {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},           {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},        {"../..", "http://a/"},
      {"../../", "http://a/"},         {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},    {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},          {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},       {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},     {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},   {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_url(base, c.reference), c.expected) << c.reference;
}

TEST(RemoveDotSegments, Table) {
  const Case cases[] = {
      {"a/../b", "/a/b"},  // the first entry is never removed
      {"", "/"},
      {"/", "/"},
      {"/a/b/../../..", "/"},
      {"/a/.", "/a/"},
      {"/a/..", "/"},
      {"/a//b", "/a//b"},
      {"/a/b/./c?x=/./y", "/a/b/c?x=/./y"},
      {"?q", "/?q"},
      {"a", "/a"},
      {"/./../x/", "/x/"},
      {"//..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_dot_segments(c.reference), c.expected) << c.reference;
}

}  // namespace
}  // namespace kvd
