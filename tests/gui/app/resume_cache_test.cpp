// The segment map's view of resume files: read off the drawing thread, once per
// change of the row, with every fault of the file giving an empty list.
#include <gtest/gtest.h>

#include <atomic>

#include "gui/app/fakes.h"
#include "gui/app/resume_cache.h"
#include "support/files.h"

namespace kvd::app {
namespace {

using store::ByteRange;
using store::ItemStatus;

struct ResumeCacheTest : ::testing::Test {
  kvd::test::TempDir dir{"resume-cache"};
  test::HeldThreads readers;
  ResumeCache cache{readers.starter()};
  std::atomic<int> wakes{0};
  std::function<void()> wake = [this] { ++wakes; };

  store::Item row(std::uint64_t done, ItemStatus status = ItemStatus::Stopped) {
    store::Item item;
    item.id = 4;
    item.dest = dir.path() / "big.iso";
    item.size = 1000;
    item.done = done;
    item.status = status;
    return item;
  }
  void resume_file(std::string_view text) { kvd::test::write_file(dir.path() / "big.iso.part.kvd", text); }
  // Runs the readers asked for so far, as their threads would.
  void run_readers() {
    auto bodies = std::move(readers.bodies);
    readers.bodies.clear();
    for (auto& body : bodies) body();
  }
};

TEST_F(ResumeCacheTest, ReadsOnceOffThisThreadAndAgainOnlyWhenTheRowChanges) {
  resume_file(R"({"url":"u","size":1000,"remaining":[[100,200],[700,1000]],"block":0,"hashes":[]})");
  EXPECT_EQ(cache.get(row(600), wake), nullptr) << "nothing before the reader has run";
  ASSERT_EQ(readers.bodies.size(), 1u);
  EXPECT_EQ(cache.get(row(600), wake), nullptr);
  EXPECT_EQ(readers.bodies.size(), 1u) << "one read in flight per download";
  run_readers();
  EXPECT_EQ(wakes, 1) << "the window is woken for the news";

  const std::vector<ByteRange> first{{100, 200}, {700, 1000}};
  for (int frame = 0; frame < 5; ++frame) {
    const ResumeRanges* got = cache.get(row(600), wake);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->missing, first);
    EXPECT_EQ(got->size, 1000u);
  }
  EXPECT_TRUE(readers.bodies.empty()) << "an unchanged row is not read again";

  const struct {
    const char* what;
    store::Item changed;
    const char* file;
    std::vector<ByteRange> ranges;
  } changes[] = {
      {"more done", row(700), R"({"remaining":[[700,1000]]})", {{700, 1000}}},
      {"another status", row(700, ItemStatus::Error), R"({"remaining":[[900,1000]]})", {{900, 1000}}},
  };
  std::vector<ByteRange> last = first;
  for (const auto& c : changes) {
    resume_file(c.file);
    const ResumeRanges* got = cache.get(c.changed, wake);
    ASSERT_NE(got, nullptr) << c.what;
    EXPECT_EQ(got->missing, last) << c.what << ": the old ranges stay until the new read is in";
    ASSERT_EQ(readers.bodies.size(), 1u) << c.what;
    run_readers();
    EXPECT_EQ(cache.get(c.changed, wake)->missing, c.ranges) << c.what;
    EXPECT_TRUE(readers.bodies.empty()) << c.what;
    last = c.ranges;
  }
}

TEST_F(ResumeCacheTest, EveryFaultOfTheFileGivesNoRanges) {
  const struct {
    const char* what;
    std::optional<std::string> text;  // none: no file
  } cases[] = {
      {"no file", std::nullopt},
      {"not JSON", "{remaining: [[1,2]]"},
      {"no member", R"({"size":1000})"},
      {"not a list", R"({"remaining":{"a":1}})"},
      {"a pair of three", R"({"remaining":[[1,2,3]]})"},
      {"a negative offset", R"({"remaining":[[-1,20]]})"},
      {"empty list", R"({"remaining":[]})"},
  };
  std::uint64_t done = 0;
  for (const auto& c : cases) {
    std::filesystem::remove(dir.path() / "big.iso.part.kvd");
    if (c.text) resume_file(*c.text);
    store::Item r = row(++done);  // a new done count: read again
    cache.get(r, wake);
    run_readers();
    const ResumeRanges* got = cache.get(r, wake);
    ASSERT_NE(got, nullptr) << c.what;
    EXPECT_TRUE(got->missing.empty()) << c.what;
    EXPECT_EQ(got->size, 1000u) << c.what;
  }
}

TEST_F(ResumeCacheTest, AReaderThatOutlivesTheCacheWakesNobody) {
  resume_file(R"({"remaining":[[0,10]]})");
  {
    ResumeCache gone(readers.starter());
    gone.get(row(5), wake);
  }
  run_readers();
  EXPECT_EQ(wakes, 0);
}

TEST_F(ResumeCacheTest, ARealReaderThreadHandsOverAndWakes) {
  resume_file(R"({"remaining":[[10,20]]})");
  ResumeCache threaded;  // readers on threads of their own
  EXPECT_EQ(threaded.get(row(5), wake), nullptr);
  ASSERT_TRUE(kvd::test::eventually([&] { return wakes.load() == 1; })) << "the reader woke the window";
  const ResumeRanges* got = threaded.get(row(5), wake);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->missing, (std::vector<ByteRange>{{10, 20}}));
}

TEST_F(ResumeCacheTest, WithoutAThreadTheMapShowsNothingMissingAndDoesNotAskEveryFrame) {
  readers.refuse = true;
  const ResumeRanges* got = cache.get(row(5), wake);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(got->missing.empty());
  readers.refuse = false;
  cache.get(row(5), wake);
  EXPECT_TRUE(readers.bodies.empty());
}

TEST_F(ResumeCacheTest, KeepsABoundedNumberOfDownloads) {
  store::Item r = row(1);
  for (std::uint64_t id = 1; id <= ResumeCache::KEEP + 1; ++id) {
    r.id = id;
    cache.get(r, wake);
  }
  run_readers();
  r.id = 1;  // shown longest ago: forgotten, so read again
  EXPECT_EQ(cache.get(r, wake), nullptr);
  EXPECT_EQ(readers.bodies.size(), 1u);
  r.id = ResumeCache::KEEP + 1;
  EXPECT_NE(cache.get(r, wake), nullptr);
}

}  // namespace
}  // namespace kvd::app
