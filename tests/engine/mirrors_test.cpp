#include "engine/mirrors.h"

#include <gtest/gtest.h>

namespace kvd {
namespace {

TEST(OptionsForUrl, SecretHeadersStayWithTheirOrigin) {
  DownloadOptions o;
  o.headers = {{"Cookie", "c"}, {"Referer", "r"}, {"AUTHORIZATION", "a"}, {"proxy-Authorization", "p"}, {"X", "x"}};
  o.mirrors = {"http://m/"};
  const std::vector<Header> all = o.headers;
  const std::vector<Header> open = {{"X", "x"}};
  struct Case {
    const char* mirror;
    const char* main;
    std::vector<Header> headers;
  };
  const Case cases[] = {
      {"http://h:81/f", "http://h/f", open},       // same host, another port
      {"http://h:80/g", "http://h/f", all},        // the same origin written out
      {"http://H/f", "http://h/f", all},           // host names know no letter case
      {"http://127.0.0.2/f", "http://127.0.0.1/f", open},
      {"http://h/f", "https://h/f", open},         // never in the clear
      {"https://h/f", "http://h/f", open},        // another scheme is another origin
      {"ftp://h/f", "http://h/f", open},
      {"garbage", "http://h/f", open},
  };
  for (const auto& c : cases) {
    auto m = options_for_url(c.mirror, c.main, o);
    EXPECT_EQ(m.headers, c.headers) << c.mirror << " for " << c.main;
    EXPECT_TRUE(m.mirrors.empty());
  }
}

TEST(MirrorCandidates, DistinctTrimmedAndNotTheMainAddress) {
  std::vector<std::string> mirrors = {"http://a/f", "  http://a/f\t", "", "http://main/f", "http://b/f",
                                      "\xC2\xA0http://b/f"};
  EXPECT_EQ(mirror_candidates(" http://main/f ", mirrors), (std::vector<std::string>{"http://a/f", "http://b/f"}));
}

struct MirrorFixture {
  DownloadOptions options;
  std::string url = "http://main/f";
  DownloadContext ctx{url, options, 1000, 262144, "/nonexistent/state", std::nullopt};
  Progress progress;
  explicit MirrorFixture(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ctx.mirrors.emplace_back("http://m" + std::to_string(i) + "/f", options);
  }
};

TEST(MirrorFailed, TheLastHealthySourceIsNeverMarked) {
  MirrorFixture f(2);
  EXPECT_EQ(mirror_failed(f.ctx, 1, f.progress), std::make_pair(true, std::size_t{0}));
  EXPECT_TRUE(f.ctx.mirrors[1].failed.load());
  EXPECT_EQ(f.progress.failed_mirrors.load(), 1u);
  // Main is now the only healthy one: kept, no switch.
  EXPECT_FALSE(mirror_failed(f.ctx, 0, f.progress).first);
  EXPECT_FALSE(f.ctx.mirrors[0].failed.load());
  // Another worker still on the failed source gets main, and nothing is counted twice.
  EXPECT_EQ(mirror_failed(f.ctx, 1, f.progress), std::make_pair(true, std::size_t{0}));
  EXPECT_EQ(f.progress.failed_mirrors.load(), 1u);
}

TEST(MirrorFailed, SingleSourceNeverSwitches) {
  MirrorFixture f(1);
  EXPECT_FALSE(mirror_failed(f.ctx, 0, f.progress).first);
  EXPECT_EQ(f.progress.failed_mirrors.load(), 0u);
}

TEST(MirrorFailed, NextHealthyInRingOrder) {
  MirrorFixture f(4);
  f.ctx.mirrors[3].failed.store(true);
  EXPECT_EQ(mirror_failed(f.ctx, 2, f.progress), std::make_pair(true, std::size_t{0}));
}

}  // namespace
}  // namespace kvd
