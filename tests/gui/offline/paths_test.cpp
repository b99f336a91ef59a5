// Local paths of an offline copy and the rewriting of references between them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "gui/offline/paths.h"

namespace kvd::offline {
namespace {

TEST(OfflinePaths, LocalPaths) {
  struct Case {
    const char* address;
    bool page;
    const char* path;
  };
  const Case cases[] = {
      {"https://Example.COM", true, "example.com/index.html"},
      {"https://user:pw@Example.com:8080", true, "example.com_8080/index.html"},
      {"http://h/dir/", false, "h/dir/index.html"},
      {"http://h/about", true, "h/about.html"},
      {"http://h/page.php", true, "h/page.php.html"},
      {"http://h/index.HTM", true, "h/index.HTM"},
      {"http://h/logo.png", false, "h/logo.png"},
      {"http://h/page.php?id=7", true, "h/page.php_15cb0270.html"},
      {"http://h/site.css?v=2", false, "h/site_52e3086a.css"},
      {"http://h/site.css?", false, "h/site.css"},
      {"http://h/.profile?x", false, "h/.profile_fd0c5087"},
      {"http://h/a%20b/c.png#frag", false, "h/a b/c.png"},
      {"http://h/a%2Fb%5Cc/..%2F../x.png", false, "h/a_b_c/.._/x.png"},
      {"http://h/con.txt/Nul/lpt9/console.txt", false, "h/_con.txt/_Nul/_lpt9/console.txt"},
      {"http://h/con.html", true, "h/_con.html"},
      {"http://h/aux", true, "h/_aux.html"},
      {"http://h/c:x", false, "h/c_x"},
      {"http://h/C:/Windows/d%3Ax.png", false, "h/C_/Windows/d_x.png"},
      {"http://h/trailing./x", false, "h/trailing/x"},
      {"http://h//double//slash.js", false, "h/double/slash.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(offline_local_path(c.address, c.page), c.path) << c.address;
  EXPECT_NE(offline_local_path("http://h/p?a=1", true), offline_local_path("http://h/p?a=2", true));
}

// Which addresses the copy refuses: decoded, a segment would climb or start a new
// root. A drive or a device name is stored renamed. Only the path counts, not
// host or query.
TEST(OfflinePaths, PathsThatWouldLeaveTheFolder) {
  const std::pair<const char*, bool> cases[] = {
      {"http://h/%2e%2e/x.html", true},
      {"http://h/a/%2E/x.html", true},
      {"http://h/..%20/x", true},
      {"http://h/.../x", true},
      {"http://h/..%2f..%2fx.html", true},
      {"http://h/a%5Cb.png", true},
      {"http://h/%2Fetc%2Fpasswd", true},
      {"http://h/C:/Windows/x.html", false},
      {"http://h/d%3Ax.png", false},
      {"http://h/con.html", false},
      {"http://h/img/Aux", false},
      {"http://h/LPT%C2%B9.txt", false},
      {"http://h/nul.tar.gz", false},
      {"http://h/", false},
      {"http://h", false},
      {"http://h/a/b.html?p=../../x#/..", false},
      {"http://con/x.html", false},
      {"http://h/console.txt", false},
      {"http://h/.profile", false},
      {"http://h/a..b/c.png", false},
      {"http://h/ab:c.png", false},
      {"http://h/%20/x", false},
      {"http://h//double//slash.js", false},
      {"http://h/com10.log", false},
  };
  for (const auto& [address, leaves] : cases) EXPECT_EQ(offline_path_leaves(address), leaves) << address;
}

TEST(OfflinePaths, SafeNames) {
  EXPECT_EQ(offline_safe_name("a<b>c:d\"e|f?g*h\x01i\x7fj"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(offline_safe_name("\xc2\x85x"), "_x") << "a C1 control";
  EXPECT_EQ(offline_safe_name("..."), "_");
  EXPECT_EQ(offline_safe_name(" . "), "_");
  EXPECT_EQ(offline_safe_name("COM\xc2\xb9.log"), "_COM\xc2\xb9.log");
  EXPECT_EQ(offline_safe_name(std::string(200, 'a')), std::string(120, 'a'));
  // 120 characters of three bytes would be 360 bytes: a Linux name holds 255,
  // and the query mark and ".html" still have to fit.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xe2\x82\xac";  // €
  const std::string name = offline_safe_name(wide);
  EXPECT_LE(name.size() + 14, 255u);
  EXPECT_EQ(name.size() % 3, 0u) << "cut between characters";
  EXPECT_EQ(name.substr(0, 3), "\xe2\x82\xac");
}

TEST(OfflinePaths, RelativeLinks) {
  EXPECT_EQ(relative_href("h/a/b/page.html", "h/top.css"), "../../top.css");
  EXPECT_EQ(relative_href("h/a/page.html", "h/a/page.html"), "page.html");
  EXPECT_EQ(relative_href("h/a/page.html", "other_81/x/y.png"), "../../other_81/x/y.png");
  EXPECT_EQ(relative_href("h/index.html", "h/a b/100%#1?.png"), "a%20b/100%25%231%3F.png");
}

TEST(OfflinePaths, AttributeEscapes) {
  EXPECT_EQ(escape_html_attr("a&b\"c'd<e>f"), "a&amp;b&quot;c&#39;d&lt;e&gt;f");
  EXPECT_EQ(escape_html_attr("plain/path.html"), "plain/path.html");
}

TEST(OfflinePaths, StyleSheets) {
  std::map<std::string, std::string> copied = {{"https://s.example/img/bg.png", "s.example/img/bg.png"},
                                               {"https://s.example/f/a(1).woff", "s.example/f/a(1).woff"},
                                               {"https://s.example/css/x.png", "s.example/css/x.png"}};
  std::vector<std::string> asked;
  ResourceMapper mapper = [&](std::string_view address) -> std::optional<std::string> {
    asked.emplace_back(address);
    auto it = copied.find(std::string(address));
    if (it == copied.end()) return std::nullopt;
    return it->second;
  };
  const std::string css =
      "a{background:url(  \"../img/bg.png\" )} @font-face{src:URL('/f/a(1).woff#iefix')}"
      " b{background:url(x.png)} c{background:url(data:image/png;base64,AAA)} d{filter:url(#svg)}"
      " @import \"other.css\"; e{background:url(https://cdn.example/far.png#f)} f{x:url()}";
  EXPECT_EQ(rewrite_css_urls(css, "https://s.example/css/site.css", "s.example/css/site.css", mapper),
            "a{background:url(  \"../img/bg.png\" )} @font-face{src:URL('../f/a(1).woff')}"
            " b{background:url(x.png)} c{background:url(data:image/png;base64,AAA)} d{filter:url(#svg)}"
            " @import \"other.css\"; e{background:url(https://cdn.example/far.png#f)} f{x:url()}");
  EXPECT_EQ(asked, (std::vector<std::string>{"https://s.example/img/bg.png", "https://s.example/f/a(1).woff",
                                             "https://s.example/css/x.png", "https://cdn.example/far.png"}));
}

}  // namespace
}  // namespace kvd::offline
