// Numbered address patterns, with the window's fixed messages.
#include <gtest/gtest.h>

#include "gui/grabber/patterns.h"

namespace kvd::grabber {
namespace {

// Every pattern here must expand. Count, first and last address together show the padding and the
// limits: "[001-120]" keeps three digits, "[01-100]" runs from "01" to "100", and "[1-10000]" is
// cut after 5000 addresses instead of failing.
TEST(UrlPatterns, Expansions) {
  struct Case {
    const char* pattern;
    std::size_t count;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"  https://h/img[001-120].jpg ", 120, "https://h/img001.jpg", "https://h/img120.jpg"},
      {"https://h/[01-100]", 100, "https://h/01", "https://h/100"},
      {"https://h/[0-10]", 11, "https://h/0", "https://h/10"},
      {"https://h/[ 007 - 009 ]", 3, "https://h/007", "https://h/009"},
      {"https://h/[+1-3]", 3, "https://h/1", "https://h/3"},
      {"https://h/[1-10000]", 5000, "https://h/1", "https://h/5000"},
      {"https://h/[18446744073709551614-18446744073709551615]", 2, "https://h/18446744073709551614",
       "https://h/18446744073709551615"},
      {"https://h/p-[a-e].html", 5, "https://h/p-a.html", "https://h/p-e.html"},
      {"https://h/[A-z]", 58, "https://h/A", "https://h/z"},
      {"https://h/[1-2]/[3-4]", 2, "https://h/1/[3-4]", "https://h/2/[3-4]"},
      {"https://h/no-brackets", 1, "https://h/no-brackets", "https://h/no-brackets"},
      {"https://h/only[open", 1, "https://h/only[open", "https://h/only[open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto urls = expand_url_pattern(c.pattern);
    // The ASSERT checks come first because front() and back() need a list that holds at least one
    // address.
    ASSERT_TRUE(urls) << urls.error().fmt();
    ASSERT_EQ(urls->size(), c.count);
    EXPECT_EQ(urls->front(), c.first);
    EXPECT_EQ(urls->back(), c.last);
  }
  // Z is 90 and a is 97, so A-z covers 122 - 65 + 1 = 58 characters. A to Z take indexes 0 to 25,
  // which puts "[" at 26.
  auto mixed = expand_url_pattern("x[A-z]");
  EXPECT_EQ((*mixed)[26], "x[") << "the six characters between Z and a come too";
}

// A closing bracket before the opening one is a fault, while the lone "[" in the test above passes
// as plain text. "[1-b]" has two single characters and gets the letter message; "[10-b]" has a
// longer bound and gets the general one.
TEST(UrlPatterns, Faults) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/]x[1-2", "desen hatali"},
      {"https://h/[15]", "aralik a-b biciminde olmali"},
      {"https://h/[5-1]", "aralik ters"},
      {"https://h/[e-a]", "harf araligi hatali"},
      {"https://h/[a-Z]", "harf araligi hatali"},
      {"https://h/[1-b]", "harf araligi hatali"},
      {"https://h/[10-b]", "aralik sayi ya da tek harf olmali"},
      {"https://h/[-5]", "aralik sayi ya da tek harf olmali"},
      {"https://h/[1-18446744073709551616]", "aralik sayi ya da tek harf olmali"},
      {"https://h/[ç-d]", "harf araligi hatali"},
  };
  for (auto [pattern, message] : cases) {
    auto urls = expand_url_pattern(pattern);
    ASSERT_FALSE(urls) << pattern;
    EXPECT_EQ(urls.error().fmt(), message) << pattern;
  }
}

}  // namespace
}  // namespace kvd::grabber
