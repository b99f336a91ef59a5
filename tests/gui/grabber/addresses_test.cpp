// Address tests of the grabber: file names, sites, pages, patterns.
#include <gtest/gtest.h>

#include "gui/grabber/addresses.h"
#include "gui/grabber/filters.h"

namespace kvd::grabber {
namespace {

// The name is what follows the last slash once query and fragment are cut, so a closing slash
// gives an empty one and an address without a path gives its host. Percent escapes are decoded
// only when two hex digits follow, and a plus stays a plus.
TEST(GrabberAddresses, FileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/dir/", ""},
      {"http://h/a/b.zip?x=1#f", "b.zip"},
      {"http://h/my%20file.iso", "my file.iso"},
      {"http://h/100%zz", "100%zz"},   // not two hex digits
      {"http://h/end%4", "end%4"},     // a percent among the last two bytes
      {"http://h/plus+sign", "plus+sign"},
      {"http://host.example", "host.example"},
      {"no-slash", "no-slash"},
  };
  for (auto [url, name] : cases) EXPECT_EQ(file_name_from_url(url), name) << url;
}

TEST(GrabberAddresses, HostAndPort) {
  // User name and password are dropped and the host is lower-cased, but the port stays. Without a
  // scheme the result is empty.
  EXPECT_EQ(url_host_port("https://User:Pw@Example.COM:8443/x?y#z"), "example.com:8443");
  EXPECT_EQ(url_host_port("http://a.b?q"), "a.b");
  EXPECT_EQ(url_host_port("example.com/x"), "");
}

// Only http and https can be pages. The extension is taken from the path, so "x.zip?page.html" is
// a file, and a last part without a dot counts as a page.
TEST(GrabberAddresses, Pages) {
  const std::pair<const char*, bool> cases[] = {
      {"http://example.com", true},          {"http://example.com/dir/", true},
      {"http://h/INDEX.PHP", true},          {"http://h/about", true},
      {"http://h/a.tar.zip", false},         {"http://h/x.zip?page.html", false},
      {"ftp://h/index.html", false},         {"FTPES://h/", false},
      {"https://h/p.shtml#top", true},       {"https://h/a.b/c", true},
  };
  for (auto [url, page] : cases) EXPECT_EQ(is_page_url(url), page) << url;
}

TEST(GrabberAddresses, DownloadExtensions) {
  EXPECT_EQ(DOWNLOAD_EXTENSIONS.size(), 200u);
  for (const char* ext : {"zip", "ckpt", "7z", "safetensors", "pt"}) EXPECT_TRUE(has_download_extension(ext)) << ext;
  // The match is exact and expects lower case, so callers have to convert first. "z" and "ptx"
  // make sure that "7z" and "pt" aren't matched in part.
  for (const char* ext : {"", "z", "ZIP", "zip ", "html", "ptx"}) EXPECT_FALSE(has_download_extension(ext)) << ext;
}

// A pattern with a star must cover the whole address, its pieces in order; one without a star may
// be found anywhere in it.
TEST(Filters, Patterns) {
  struct Case {
    const char* pattern;
    const char* address;
    bool match;
  };
  const Case cases[] = {
      {"*", "anything", true},
      {"*.iso", "http://h/x.ISO", true},
      {"*.iso", "http://h/x.iso.txt", false},
      {"http://h/*", "http://h/a", true},
      {"http://h/*", "https://h/a", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "acb", false},
      {"ab*ba", "aba", false},        // the end may not reuse what the start matched
      {"video", "http://h/MyVideo.mp4", true},
      {"İSTANBUL", "http://h/i̇stanbul", true},  // full Unicode lower-casing
  };
  for (const auto& c : cases) EXPECT_EQ(pattern_matches(c.pattern, c.address), c.match) << c.pattern << " " << c.address;
}

TEST(Filters, IncludeAndExclude) {
  // An empty list sets no limit, and neither does one of blanks. Patterns are separated by any run
  // of blanks or line breaks.
  EXPECT_TRUE(passes_filters("http://h/a.zip", "", ""));
  EXPECT_FALSE(passes_filters("http://h/setup.EXE", "", "*.exe"));
  EXPECT_TRUE(passes_filters("http://h/setup.exe.txt", "  ", "*.exe"));
  EXPECT_FALSE(passes_filters("http://h/a.zip", "*.iso  *.img", ""));
  EXPECT_TRUE(passes_filters("http://h/a.img", "*.iso\n*.img", ""));
  // Both lists match here, and the exclusion wins.
  EXPECT_FALSE(passes_filters("http://h/a.img", "*.img", "/a."));
}

}  // namespace
}  // namespace kvd::grabber
