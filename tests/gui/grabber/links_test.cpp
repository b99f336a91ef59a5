#include "gui/grabber/links.h"

#include <gtest/gtest.h>

namespace kvd::grabber {
namespace {

using Urls = std::vector<std::string>;

TEST(ExtractUrls, FindsAddressesInFreeText) {
  struct Case {
    const char* text;
    Urls want;
  } cases[] = {
      {"see https://e.org/a.zip, and (http://e.org/b.iso).", {"https://e.org/a.zip", "http://e.org/b.iso"}},
      {"<a href=\"ftp://h.org/f\">x</a> 'ftpes://h.org/g'", {"ftp://h.org/f", "ftpes://h.org/g"}},
      // The first scheme of the fixed order that occurs decides, wherever it stands.
      {"xhttps://a.org/1;http://b.org/2]]", {"http://b.org/2"}},
      {"https://e.org/a https://e.org/a\r\nhttps://e.org/a", {"https://e.org/a"}},
      {"http://a.b http://a.bc", {"http://a.bc"}},  // ten bytes or fewer are dropped
      {"HTTP://E.ORG/UPPER mailto:x@y.z", {}},        // the search is exact
      // U+3000 and U+00A0 cut like a space; other bytes stay in the address.
      {"https://e.org/\xC5\x9F\xE3\x80\x80https://e.org/b\xC2\xA0https://e.org/c",
       {"https://e.org/\xC5\x9F", "https://e.org/b", "https://e.org/c"}},
      {"https://e.org/\xFF\xFE", {"https://e.org/\xFF\xFE"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_urls(c.text), c.want) << c.text;
}

TEST(ExtractUrls, StopsAtTheLimit) {
  std::string text;
  for (std::size_t i = 0; i < kMaxExtractedUrls + 5; ++i) text += "https://e.org/" + std::to_string(i) + "\n";
  auto urls = extract_urls(text);
  ASSERT_EQ(urls.size(), kMaxExtractedUrls);
  EXPECT_EQ(urls.back(), "https://e.org/" + std::to_string(kMaxExtractedUrls - 1));
}

}  // namespace
}  // namespace kvd::grabber
