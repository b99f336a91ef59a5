// Categories by extension, the published table and the Unicode rules of its lists.
#include "gui/store/categories.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kvd::store {
namespace {

// Needs a process in which no table was published yet (ctest runs each test alone).
TEST(Categories, BuiltInListsBeforeAnyTableIsPublished) {
  struct {
    const char* name;
    int category;
  } const cases[] = {
      {"song.flac", 2},         {"Setup.EXE", 3},       {"movie.final.MKV", 4},
      {"backup.tar.gz", 0},     {"C:\\Users\\me\\Downloads\\report.pdf", 1},
      {"a/b/report.pdf", 1},    {"a/b/report.pdf/", 1}, {"a/b/report.pdf/./", 1},
      {"README", 5},            {".zip", 5},            {"file.", 5},
      {"", 5},                  {"/", 5},               {"a.zip/..", 5},
      {"clip.ts", 4},           {"ÇİZİM.PDF", 1},       {"x.tar.gz.", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(category_of(c.name), c.category) << c.name;
}

TEST(Categories, PublishedListsFollowTheirEntryRules) {
  set_category_table({"  .ZIP;;RAR, 7z\t..TaR.", "ts md", "", "", "ts"});
  struct {
    const char* name;
    int category;
  } const cases[] = {
      {"x.zip", 0}, {"x.Rar", 0}, {"x.7Z", 0}, {"x.tar.", 5}, {"x.tar", 5}, {"clip.ts", 1}, {"a.md", 1},
      {"song.flac", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(category_of(c.name), c.category) << c.name;
  // Unicode lower-casing on both sides; an entry with an inner dot never matches.
  set_category_table({"ΣΑΣ tar.gz", "", "", "", ""});
  EXPECT_EQ(category_of("belge.σας"), 0);
  EXPECT_EQ(category_of("belge.ΣΑΣ"), 0);
  EXPECT_EQ(category_of("a.tar.gz"), 5);
  set_category_table({"", "", "", "", ""});
  EXPECT_EQ(category_of("x.zip"), 5);
}

// A lookup sees the old table or the new one, never a mix.
TEST(Categories, ReplacingTheTableWhileClassifying) {
  const CategoryTable a{"aaa", "", "", "", "bbb"};
  const CategoryTable b{"bbb", "", "", "", "aaa"};
  set_category_table(a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) set_category_table(i % 2 ? a : b);
  });
  for (int i = 0; i < 20000; ++i) {
    auto x = category_of("f.aaa");
    auto y = category_of("f.bbb");
    ASSERT_TRUE(x == 0 || x == 4);
    ASSERT_TRUE(y == 0 || y == 4);
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace kvd::store
