// The files of the media conversions.
#include "media/media_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/files.h"

namespace kvd::media {
namespace {

// What a conversion writes is sent on its way to the disk as it goes, so the flush
// at the end of a large one finds little left to wait for.
TEST(BufferedWriter, WrittenBytesLeaveThePageCacheBeforeTheFlush) {
  test::TempDir dir;
  const auto path = dir / "out.mp4";
  auto writer = BufferedWriter::create(path, MIB);
  ASSERT_TRUE(writer);
  const std::vector<std::uint8_t> chunk(MIB, 0x5A);
  const std::uint64_t pages = 2 * WRITEBACK_STEP / 4096;
  for (std::uint64_t i = 0; i < 2 * WRITEBACK_STEP / MIB; ++i) ASSERT_TRUE(writer->write(chunk));
  ASSERT_TRUE(writer->flush());
  auto now = test::cached_pages(path);
  if (!now) GTEST_SKIP() << "the kernel cannot tell dirty pages (no cachestat)";
  EXPECT_GT(now->cached, 0u);
  EXPECT_LT(now->dirty, pages / 2) << "the pages wait for the flush";
}

}  // namespace
}  // namespace kvd::media
