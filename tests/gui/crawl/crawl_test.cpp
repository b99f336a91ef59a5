// The grabber's crawl and size probes against a small site on nginx: two ports,
// a redirect, a 404, a page without a content type, a page that links to itself,
// a chain of pages five deep and a 5 MB page of links.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "gui/crawl/crawl.h"
#include "support/files.h"
#include "support/nginx.h"

namespace kvd::crawl {
namespace {

namespace fs = std::filesystem;
using test::Nginx;

// The address is pasted in as it stands, so relative, rooted and absolute links can be mixed. It
// must not contain a double quote.
std::string a(const std::string& href) { return "<a href=\"" + href + "\">x</a>"; }

struct Site {
  Nginx nginx{[] {
    test::NginxOptions o;
    // The empty types block together with the empty default type makes nginx leave out the
    // Content-Type header for /notype/.
    o.main.directives =
        "location = /r.html { return 302 /landing.html; }\n"
        "location /notype/ { types { } default_type \"\"; }\n";
    // A second server with default options. It differs from the main one by its port, which is
    // what makes it another site.
    o.extra.push_back({});
    return o;
  }()};
  // Must stay below nginx: members are built in the order they are declared, and this one asks
  // nginx for its root.
  fs::path root = nginx.root();

  Site() {
    const std::string other = nginx.extra_url(0, "/b1.html");
    // files/f.zip and /files/f.zip are the same address when seen from the root page, which checks
    // that links are compared after they are resolved.
    test::write_file(root / "index.html", a("d1.html") + a("r.html") + a("missing.html") + a("notype/page") + a("self.html") +
                                 a("files/f.zip") + a("/files/f.zip") + a(other) + a("ex/skip.html"));
    // Fetched after r.html: its link to the redirect's target must not fetch that again.
    test::write_file(root / "self.html", a("self.html") + a("files/g.zip") + a("/landing.html"));
    test::write_file(root / "notype/page", a("/files/typeless.zip"));
    test::write_file(root / "landing.html", a("files/landed.zip"));
    // d6 links to a d7 that is never written. The tests go no deeper than 5, so d6 itself is only
    // ever listed.
    for (int i = 1; i <= 6; ++i)
      test::write_file(root / ("d" + std::to_string(i) + ".html"),
          a("d" + std::to_string(i + 1) + ".html") + a("files/f.zip"));
    // never.zip is linked from this excluded page alone, so it could only turn up if the exclusion
    // failed.
    test::write_file(root / "ex/skip.html", a("files/never.zip"));
    test::write_file(root / "b1.html", a("/files/b.zip"));
  }

  std::string url(const std::string& path) const { return nginx.url(path); }

  // The pages of the main site fetched so far, by path.
  std::multiset<std::string> fetched() const {
    // A multiset, so a page fetched twice counts as 2 where a set would hide it. Requests other
    // than GET, such as HEAD, are left out.
    std::multiset<std::string> out;
    for (const auto& line : nginx.access_log())
      if (line.method == "GET") out.insert(line.target);
    return out;
  }
};

// No retries, so a failing address is asked for once and the counts taken from the access log stay
// exact.
OptionsFor plain() {
  return [](std::string_view) {
    DownloadOptions o;
    o.retries = 0;
    return o;
  };
}

// Starts at the index page with everything under ex/ excluded. It passes no repaint callback and
// an empty stop token, and drops the page count.
ScanOutcome crawl(const Site& site, std::uint32_t depth, bool same_site = true, const OptionsFor& options = plain()) {
  CrawlRequest r{site.url("/index.html"), "*/ex/*", depth, same_site};
  std::atomic<std::uint64_t> pages{0};
  return crawl_site(r, options, pages, {}, {});
}

TEST(Crawl, DepthsFollowOnlyPagesOfTheSiteAndListEverything) {
  for (std::uint32_t depth = 0; depth <= 5; ++depth) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    // A new site for each depth gives an empty access log; otherwise the counts would add up from
    // one depth to the next.
    Site site;
    auto links = crawl(site, depth);
    ASSERT_TRUE(links) << links.error().fmt();
    auto fetched = site.fetched();
    EXPECT_EQ(fetched.count("/index.html"), 1u);
    // The chain d1..d<depth>: one page per level, the next one listed only.
    for (std::uint32_t i = 1; i <= 6; ++i) {
      const std::string page = "/d" + std::to_string(i) + ".html";
      // At depth 2, d1 and d2 are fetched once each, d3 is listed from d2's links, and d4 is
      // neither fetched nor listed.
      EXPECT_EQ(fetched.count(page), i <= depth ? 1u : 0u) << page;
      const bool listed = std::find(links->begin(), links->end(), site.url(page)) != links->end();
      EXPECT_EQ(listed, i <= depth + 1) << page;
    }
    EXPECT_EQ(fetched.count("/self.html"), depth >= 1 ? 1u : 0u) << "a page that links to itself, fetched once";
    EXPECT_EQ(fetched.count("/ex/skip.html"), 0u) << "excluded from following";
    EXPECT_EQ(fetched.count("/b1.html"), 0u) << "another port is another site";
    // The index page links it twice and each chain page links it again, yet it may appear only
    // once.
    EXPECT_EQ(std::count(links->begin(), links->end(), site.url("/files/f.zip")), 1) << "listed once";
    // Exclusion and the same-site rule decide which pages are followed, not which links are
    // listed, so both addresses are still in the result.
    EXPECT_NE(std::find(links->begin(), links->end(), site.url("/ex/skip.html")), links->end());
    EXPECT_NE(std::find(links->begin(), links->end(), site.nginx.extra_url(0, "/b1.html")), links->end());
    if (depth >= 1) {
      EXPECT_EQ(fetched.count("/r.html"), 1u);
      EXPECT_EQ(fetched.count("/landing.html"), 1u) << "reached through the redirect, not fetched again";
      EXPECT_EQ(fetched.count("/missing.html"), 1u) << "a 404 after the first page is skipped";
      EXPECT_NE(std::find(links->begin(), links->end(), site.url("/files/typeless.zip")), links->end())
          << "a page served without a content type is read";
      EXPECT_NE(std::find(links->begin(), links->end(), site.url("/files/landed.zip")), links->end());
    } else {
      // At depth 0 the start page is the only one read, whatever it links to.
      EXPECT_EQ(fetched.size(), 1u);
    }
  }
}

// Each page is fetched with the options of its own address: the start site's
// login never reaches the other site.
TEST(Crawl, EachHostGetsItsOwnOptions) {
  Site site;
  const std::string start_host = "127.0.0.1:" + std::to_string(site.nginx.port());
  OptionsFor per_host = [start_host](std::string_view url) {
    DownloadOptions o;
    o.retries = 0;
    if (std::string_view(url).find(start_host) != std::string_view::npos)
      o.headers = {{"Authorization", "Basic c3RhcnQ6c2l0ZQ=="}, {"Cookie", "sid=start"}};
    return o;
  };
  auto links = crawl(site, 1, /*same_site=*/false, per_host);
  ASSERT_TRUE(links) << links.error().fmt();
  // Without this flag the loop would pass even if the other port had never been asked.
  bool saw_other = false;
  for (const auto& line : site.nginx.access_log()) {
    if (line.target == "/b1.html") {
      saw_other = true;
      // nginx writes "-" for a header that was not sent.
      EXPECT_EQ(line.authorization, "-");
      EXPECT_EQ(line.cookie, "-");
    } else if (line.target == "/index.html") {
      EXPECT_EQ(line.authorization, "Basic c3RhcnQ6c2l0ZQ==");
    }
  }
  EXPECT_TRUE(saw_other) << "same site off: the other port's page is followed";
}

TEST(Crawl, EndsAtTheLimitsTheStopAndAFailedStart) {
  Site site;
  std::string big;
  // A line is 32 to 37 bytes long, so 5 MiB holds over 140000 links, far past the limit. The page
  // for after.html comes last.
  for (int i = 0; big.size() < (5u << 20); ++i) big += a("/files/big" + std::to_string(i) + ".zip") + "\n";
  test::write_file(site.root / "big.html", big + a("after.html"));
  test::write_file(site.root / "after.html", "after");
  CrawlRequest r{site.url("/big.html"), "", 1, true};
  std::atomic<std::uint64_t> pages{0};
  auto links = crawl_site(r, plain(), pages, {}, {});
  ASSERT_TRUE(links) << links.error().fmt();
  // At least the limit, not exactly: the page that crosses it may add more links than the limit
  // allows for.
  EXPECT_GE(links->size(), kMaxCrawlLinks);
  EXPECT_EQ(site.fetched().count("/after.html"), 0u) << "20000 links end the crawl before the next fetch";

  // A stop asked while the first page is fetched ends the crawl after it.
  std::stop_source stop;
  int repaints = 0;
  CrawlRequest chain{site.url("/index.html"), "", 5, true};
  auto partial = crawl_site(chain, plain(), pages, [&] {
    // The request comes from inside the crawl's own repaint callback, so the moment of the stop
    // does not depend on timing.
    if (++repaints == 2) stop.request_stop();
  }, stop.get_token());
  // A stopped crawl is a success that returns the links found so far, not an error.
  ASSERT_TRUE(partial);
  // The counter was already used by the crawl of the big page, so a 1 here also shows that a crawl
  // starts it afresh.
  EXPECT_EQ(pages.load(), 1u);
  EXPECT_NE(std::find(partial->begin(), partial->end(), site.url("/d1.html")), partial->end());

  // The same 404 that is skipped on a later page is an error on the first one, where there is
  // nothing else to crawl.
  CrawlRequest gone{site.url("/nothing-here.html"), "", 2, true};
  auto failed = crawl_site(gone, plain(), pages, {}, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().has_key("err.http")) << failed.error().fmt();
}

TEST(SizeProbes, EightWorkersFillTheSizes) {
  Site site;
  std::vector<ProbeJob> jobs;
  // Each file has its own size, 1000 plus its number, so a size stored under the wrong address
  // would show: s7 must be 1007.
  for (int i = 0; i < 30; ++i) {
    test::write_file(site.root / "files" / ("s" + std::to_string(i) + ".bin"), std::string(1000 + i, 'x'));
    jobs.push_back({site.url("/files/s" + std::to_string(i) + ".bin"), {}});
  }
  jobs.push_back({site.url("/files/absent.bin"), {}});
  for (auto& j : jobs) j.options.retries = 0;
  auto left = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto results = std::make_shared<ProbeResults>();
  std::vector<std::thread> threads;
  std::atomic<int> repaints{0};
  // The last argument starts a worker and answers true. Keeping the threads here lets the test
  // count and join them.
  start_size_probes(jobs, {}, left, results, [&] { ++repaints; }, [&](std::function<void()> body) {
    threads.emplace_back(std::move(body));
    return true;
  });
  EXPECT_EQ(threads.size(), 8u);
  // The results are read without a lock below, which is only right once every worker has ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(left->load(), 0u);
  // One repaint for each of the 31 jobs, the failed one included.
  EXPECT_EQ(repaints.load(), 31);
  ASSERT_EQ(results->sizes.size(), 31u);
  EXPECT_EQ(results->sizes.at(site.url("/files/s7.bin")), 1007u);
  // The absent file has an entry without a size, which tells "probed, size unknown" from "not
  // probed yet".
  EXPECT_EQ(results->sizes.at(site.url("/files/absent.bin")), std::nullopt);

  // A stop before the work: the workers end and the count goes to 0.
  std::stop_source stop;
  stop.request_stop();
  auto none = std::make_shared<ProbeResults>();
  // The old threads are joined by now; destroying one that is still joinable would end the
  // program.
  threads.clear();
  start_size_probes(jobs, stop.get_token(), left, none, {}, [&](std::function<void()> body) {
    threads.emplace_back(std::move(body));
    return true;
  });
  for (auto& t : threads) t.join();
  // Jobs that were never probed are taken off the count too, so it does not stay above 0 after a
  // stop.
  EXPECT_EQ(left->load(), 0u);
  EXPECT_TRUE(none->sizes.empty());
}

TEST(SizeProbes, SizeLimitsOfARescan) {
  Site site;
  test::write_pattern_file(site.root / "files" / "five.bin", 5u << 20, 1);
  DownloadOptions o;
  o.retries = 0;
  const std::string five = site.url("/files/five.bin"), gone = site.url("/files/gone.bin");
  // The two numbers are the lower and upper limit in MB, and 0 means no limit.
  EXPECT_TRUE(size_within_limits(o, 0, 0, five));
  EXPECT_FALSE(size_within_limits(o, 10, 0, five));
  // The file is 5 << 20 bytes, exactly 5.0 when a MB is 1 << 20 bytes. The upper limit is
  // inclusive: 5.0 keeps the file, and 4.99 in the next check drops it.
  EXPECT_TRUE(size_within_limits(o, 4.5, 5.0, five));
  EXPECT_FALSE(size_within_limits(o, 0, 4.99, five));
  EXPECT_TRUE(size_within_limits(o, 10, 0, gone)) << "no size known: kept";
}

}  // namespace
}  // namespace kvd::crawl
