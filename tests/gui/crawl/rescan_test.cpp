// The automatic rescan of a grab project against a small site on nginx: its
// filters, its size range, and the options of each probed address.
#include <gtest/gtest.h>

#include <algorithm>

#include "gui/crawl/rescan.h"
#include "support/files.h"
#include "support/nginx.h"

namespace kvd::crawl {
namespace {

namespace fs = std::filesystem;

std::string a(const std::string& href) { return "<a href=\"" + href + "\">x</a>"; }

TEST(Rescan, FileTypesOfTheCaptureSetting) {
  // Spaces, tabs, line ends, commas and semicolons all separate types. Leading dots and empty
  // pieces are dropped and letters lowered, but inner dots stay: "..tar.GZ" gives "tar.gz".
  EXPECT_EQ(capture_types(" .ZIP;iso,\t..tar.GZ\n\r;;  "), (std::vector<std::string>{"zip", "iso", "tar.gz"}));
  const std::vector<std::string> types = capture_types(".ZIP;iso");
  // The query and the letter case do not matter, and a name that is only ".zip" has no type. %5C
  // is an encoded backslash: a%5Cb.iso still ends in a listed type, while a.iso%5C.. does not.
  const std::pair<const char*, bool> cases[] = {
      {"https://h/a.zip", true},       {"https://h/A.ZIP?x=1", true},    {"https://h/a.txt", false},
      {"https://h/.zip", false},       {"https://h/dir/", false},        {"https://h/a%5Cb.iso", true},
      {"https://h/a.iso%5C..", false}, {"https://h/noext", false},
  };
  for (auto [url, kept] : cases) EXPECT_EQ(has_listed_type(url, types), kept) << url;
  EXPECT_FALSE(has_listed_type("https://h/a.zip", {})) << "an empty list keeps nothing";
}

TEST(Rescan, NewLinksPassTheProjectsFilters) {
  test::Nginx nginx([] {
    test::NginxOptions o;
    o.extra.push_back({});
    return o;
  }());
  const fs::path root = nginx.root();
  const std::string other = nginx.extra_url(0, "/far.zip");
  // nosize.zip is linked but never written, so its probe gets a 404 and no size.
  test::write_file(root / "index.html", a("files/old.zip") + a("files/new.zip") + a("files/new.txt") +
                                            a("files/beta.zip") + a("files/big.zip") + a("files/nosize.zip") +
                                            a("sub.html") + a(other));
  test::write_file(root / "sub.html", a("files/deep.iso"));
  // 2 MiB lies inside the project's range of 1 to 5 MB, so these files can only be dropped by
  // another filter.
  for (const char* f : {"old.zip", "new.zip", "new.txt", "beta.zip", "deep.iso"})
    test::write_pattern_file(root / "files" / f, 2u << 20, 1);
  test::write_pattern_file(root / "files" / "big.zip", 9u << 20, 2);
  test::write_pattern_file(root / "far.zip", 2u << 20, 3);

  RescanRequest request;
  request.project.url = nginx.url("/index.html");
  // Depth 1 is needed to read sub.html, the only page that links deep.iso.
  request.project.depth = 1;
  // This limits the pages that are followed, not the files found: far.zip on the other port is
  // still expected in the result.
  request.project.same_site = true;
  request.project.include = "*.zip *.iso";
  // There is no wildcard here, so the word has to match inside the address for beta.zip to be
  // dropped.
  request.project.exclude = "beta";
  request.project.seen = {nginx.url("/files/old.zip")};
  request.project.only_types = true;
  request.project.min_mb = 1;
  request.project.max_mb = 5;
  request.types = capture_types("zip iso");
  const std::string start_host = "127.0.0.1:" + std::to_string(nginx.port());
  OptionsFor per_host = [start_host](std::string_view url) {
    DownloadOptions o;
    o.retries = 0;
    // Only addresses on the project's own host and port get the login.
    if (url.find(start_host) != std::string_view::npos) o.headers = {{"Authorization", "Basic cHJvamVjdDpzaXRl"}};
    return o;
  };
  // The expected list is compared in order: the links of the start page come first, then those of
  // the page below it.
  auto links = auto_rescan(request, per_host);
  ASSERT_TRUE(links) << links.error().fmt();
  // old: seen; txt: not a listed type; beta: excluded; big: over 5 MB; nosize: 404, kept.
  EXPECT_EQ(*links, (std::vector<std::string>{nginx.url("/files/new.zip"), nginx.url("/files/nosize.zip"), other,
                                              nginx.url("/files/deep.iso")}));
  for (const auto& line : nginx.access_log()) {
    if (line.target == "/far.zip") {
      EXPECT_EQ(line.authorization, "-") << "the probe of another host";
    }
  }

  // A start page that cannot be fetched gives an error and not an empty list, so it is not
  // mistaken for "nothing new".
  request.project.url = nginx.url("/gone.html");
  auto failed = auto_rescan(request, per_host);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().has_key("err.http"));
}

// A page may name links with a password in their address. The seen list holds them
// without it, and a find seen before, in an older file with it or now without, is not
// new again.
TEST(Rescan, LinksWithAPasswordAreSeenWithoutIt) {
  test::Nginx nginx;
  const fs::path root = nginx.root();
  const std::string secret = "P4geSecret";
  // The two prefixes differ only in the password; the user name stays in the bare one.
  const std::string whole = "http://u:" + secret + "@127.0.0.1:" + std::to_string(nginx.port());
  const std::string bare = "http://u@127.0.0.1:" + std::to_string(nginx.port());
  test::write_file(root / "index.html",
                   a(whole + "/old.zip") + a(whole + "/older.zip") + a(whole + "/new.zip") + a("kept.zip"));
  RescanRequest request;
  request.project.name = "site";
  request.project.url = whole + "/index.html";
  // One entry for each form a seen link can have: without the password, with it as in an older
  // file, and with no user at all. All three must match their link on the page, which leaves
  // new.zip as the only find.
  request.project.seen = {bare + "/old.zip", whole + "/older.zip", nginx.url("/kept.zip")};
  OptionsFor plain = [](std::string_view) {
    DownloadOptions o;
    o.retries = 0;
    return o;
  };
  auto links = auto_rescan(request, plain);
  ASSERT_TRUE(links) << links.error().fmt();
  EXPECT_EQ(*links, std::vector<std::string>{whole + "/new.zip"}) << "the download keeps the password";

  std::vector<store::GrabProject> projects{request.project};
  ASSERT_TRUE(store::remember_seen_of(projects, "site", *links));
  test::TempDir dir;
  ASSERT_TRUE(store::save_grab_projects(dir.path(), projects));
  // The project's own address held the password as well, so this covers that field along with the
  // seen list.
  EXPECT_EQ(test::read_file(dir / "grab_projects.json").find(secret), std::string::npos);
  request.project = store::load_grab_projects(dir.path()).at(0);
  // Old entries keep their order, the one with a password is rewritten without it, and the new
  // find is added at the end.
  EXPECT_EQ(request.project.seen, (std::vector<std::string>{bare + "/old.zip", bare + "/older.zip",
                                                            nginx.url("/kept.zip"), bare + "/new.zip"}));
  // The loaded project no longer has the password in its address, so it is put back to make the
  // page offer the same links again.
  request.project.url = whole + "/index.html";
  links = auto_rescan(request, plain);
  ASSERT_TRUE(links) << links.error().fmt();
  // The message is only evaluated when the check fails, so an empty list is not indexed.
  EXPECT_TRUE(links->empty()) << (*links)[0];
}

}  // namespace
}  // namespace kvd::crawl
