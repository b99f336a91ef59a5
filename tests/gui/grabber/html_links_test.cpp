// Links of HTML pages: attributes, the base element, scripts, event handlers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui/grabber/html_links.h"

namespace kvd::grabber {
namespace {

using Links = std::vector<std::string>;

// Links from href come before those from src, so c.png is last although it stands before the ftp
// link. The two addresses that differ only in their fragment become one link, and data-href isn't
// taken for href.
TEST(HtmlLinks, Attributes) {
  const char* page =
      "<a href=\"/a.zip\">a</a><A HREF = 'B.ZIP'>b</A><div data-href=\"/no.zip\" data-src=/no2.zip></div>"
      "<a href='#top'></a><a href='mailto:x@y'></a><a href=' JavaScript:go()'></a>"
      "<a href=\"/q?x=1&amp;y=2#frag\"></a><a href=\"/q?x=1&amp;y=2#other\"></a>"
      "<img src=img/c.png><a href=ftp://f.example/file.bin>f</a><a href=\"data:text/plain,x\"></a>";
  EXPECT_EQ(extract_links(page, "https://site.example/dir/page.html"),
            (Links{"https://site.example/a.zip", "https://site.example/dir/B.ZIP", "https://site.example/q?x=1&y=2",
                   "ftp://f.example/file.bin", "https://site.example/dir/img/c.png"}));
}

TEST(HtmlLinks, BaseElement) {
  const char* page =
      "<head><base href=\"https://cdn.example/files/\"><base href=\"https://second.example/\"></head>"
      "<a href=\"x.zip\"></a>";
  EXPECT_EQ(extract_links(page, "https://site.example/p.html"), (Links{"https://cdn.example/files/x.zip"}))
      << "the base's own href is no link, a second base is ignored";
  // A base without an href changes nothing, so the link is resolved against the page's own folder,
  // /d/.
  EXPECT_EQ(extract_links("<base target=_blank><a href=x.zip>", "https://s.example/d/p"),
            (Links{"https://s.example/d/x.zip"}));
}

// Quoted strings count when they end in a download extension, which leaves out jquery.min.js. The
// targets of location.href and window.open count without one. Strings in comments, templates with
// a placeholder and names with a blank are skipped, and "\/" is read as a slash. "on" and "onx"
// are no event handlers, so their values give no links.
TEST(HtmlLinks, Scripts) {
  const char* page =
      "<script>\n"
      "  location.href = \"/go/anywhere\";\n"
      "  var a = 'jquery.min.js', b = 'files/tool.exe', c = 'setup.msi', d = `x${y}.zip`;\n"
      "  var e = \"https://dl.example/big.iso\", f = 'http://x'; // 'commented/out.zip'\n"
      "  /* 'block/out.zip' */ var g = \"https:\\/\\/esc.example\\/p.rar\";\n"
      "  var h = 'mailto:a@b.zip', i = 'a b/c.zip', j = \"dir/v1.2.tar.gz\";\n"
      "</script>"
      "<button onclick=\"window.open('/popup/now')\">x</button><p on=\"'n1/x.zip'\" onx=\"'n2/x.zip'\"></p>";
  EXPECT_EQ(extract_links(page, "https://site.example/p/"),
            (Links{"https://site.example/go/anywhere", "https://site.example/p/files/tool.exe",
                   "https://site.example/p/setup.msi", "https://dl.example/big.iso", "https://esc.example/p.rar",
                   "https://site.example/p/dir/v1.2.tar.gz", "https://site.example/popup/now"}));
}

TEST(HtmlLinks, AttributeValuesAndEntities) {
  // One cache serves all calls on the same page text; the second text below gets a fresh one,
  // since positions found in one say nothing about the other.
  TerminatorCache cache;
  std::string_view page = "a=\"one\" b='two' c=three>d";
  // The position is that of the first character after the equals sign, here the quote; a bare
  // value ends at the closing bracket.
  EXPECT_EQ(attribute_value(page, 2, cache), "one");
  EXPECT_EQ(attribute_value(page, 10, cache), "two");
  EXPECT_EQ(attribute_value(page, 18, cache), "three");
  EXPECT_EQ(attribute_value(page, page.size(), cache), std::nullopt);
  // An overlong value gives nothing at all, not a shortened one.
  std::string long_value = "\"" + std::string(8193, 'x') + "\"";
  TerminatorCache fresh;
  EXPECT_EQ(attribute_value(long_value, 0, fresh), std::nullopt);
  EXPECT_EQ(unescape_entities("&amp;lt; &#38; &quot;&#39; &gt; &copy;"), "< & \"' > &copy;");
}

// Many attributes and event handlers must not make the scan quadratic: a page of
// 4 MiB of unclosed quotes and handlers still ends.
TEST(HtmlLinks, LargeHostilePagesStayLinear) {
  std::string page;
  while (page.size() < (4u << 20)) page += "<a href=\"x onclick=\" src='y ";
  auto links = extract_links(page, "https://s.example/");
  EXPECT_LE(links.size(), kMaxLinks);
  std::string many;
  // All 30000 addresses differ, so it is the cap and not the removal of duplicates that limits the
  // result to kMaxLinks.
  for (int i = 0; i < 30000; ++i) many += "<a href=\"/f" + std::to_string(i) + ".zip\">";
  EXPECT_EQ(extract_links(many, "https://s.example/").size(), kMaxLinks);
}

}  // namespace
}  // namespace kvd::grabber
