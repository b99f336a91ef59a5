// The one writer of a download file: writes never overlap in time, a full
// budget holds readers back, and a failed write fails the download without
// the resume record counting bytes that never reached the disk.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/dispatch.h"
#include "base/files.h"
#include "engine/probe.h"
#include "engine/resume.h"
#include "engine/writer.h"
#include "support/files.h"
#include "support/test_server.h"

namespace kvd {
namespace {

using test::Body;
using test::Reply;
using test::TempDir;
using test::TestServer;

// A disk image in memory that notes how many writes were inside it at once.
struct Image {
  explicit Image(std::size_t size) : bytes(size) {}
  FileWriter::Sink sink() {
    return [this](std::uint64_t offset, std::span<const unsigned char> data) -> IoStatus {
      int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();  // widens the window in which a second write would show
      std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
      ++writes;
      --inside;
      return {};
    };
  }
  std::vector<unsigned char> bytes;
  std::atomic<int> inside{0}, most{0}, writes{0};
};

TEST(FileWriter, ManyReadersOneWriteAtATime) {
  constexpr std::size_t CHUNK = 4096, PER_THREAD = 200, THREADS = 8;
  Image image(CHUNK * PER_THREAD * THREADS);
  FileWriter writer(image.sink(), CHUNK, 16 * CHUNK);
  std::vector<std::jthread> readers;
  for (std::size_t t = 0; t < THREADS; ++t) {
    readers.emplace_back([&, t] {
      for (std::size_t i = 0; i < PER_THREAD; ++i) {
        const std::uint64_t offset = (i * THREADS + t) * CHUNK;  // the threads' chunks interleave
        auto lease = writer.lend();
        std::memset(lease.data().data(), static_cast<int>(t * 31 + i % 7 + 1), CHUNK);
        ASSERT_TRUE(writer.submit(lease, offset, CHUNK));
        lease = {};
        writer.pump();
      }
    });
  }
  readers.clear();
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(image.most.load(), 1);
  EXPECT_EQ(image.writes.load(), static_cast<int>(PER_THREAD * THREADS));
  for (std::size_t k = 0; k < PER_THREAD * THREADS; ++k) {
    const std::size_t t = k % THREADS, i = k / THREADS;
    const auto want = static_cast<unsigned char>(t * 31 + i % 7 + 1);
    ASSERT_TRUE(std::all_of(image.bytes.begin() + static_cast<std::ptrdiff_t>(k * CHUNK),
                            image.bytes.begin() + static_cast<std::ptrdiff_t>((k + 1) * CHUNK),
                            [&](unsigned char b) { return b == want; }))
        << "chunk " << k;
  }
  EXPECT_TRUE(writer.lost().empty());
}

TEST(FileWriter, FullBudgetIsWrittenBeforeAnotherBufferIsLent) {
  constexpr std::size_t CHUNK = 1024, BUDGET = 4 * CHUNK;
  Image image(8 * CHUNK);
  FileWriter writer(image.sink(), CHUNK, BUDGET);
  ASSERT_LE(writer.buffer_count() * writer.buffer_size(), BUDGET);
  // Every buffer queued and nobody writing: the next loan must come from a write.
  for (std::size_t i = 0; i < writer.buffer_count(); ++i) {
    auto lease = writer.lend();
    ASSERT_TRUE(writer.submit(lease, i * CHUNK, CHUNK));
  }
  EXPECT_EQ(image.writes.load(), 0);
  auto extra = writer.lend();
  EXPECT_EQ(image.writes.load(), static_cast<int>(writer.buffer_count()));
  // A mark waits for what was queued before it, even when nobody pumps.
  ASSERT_TRUE(writer.submit(extra, 7 * CHUNK, CHUNK));
  const auto mark = writer.mark();
  extra = {};
  EXPECT_FALSE(writer.written(mark));  // only asks: writes nothing
  EXPECT_EQ(image.writes.load(), static_cast<int>(writer.buffer_count()));
  ASSERT_TRUE(writer.wait_for(mark));
  EXPECT_EQ(image.writes.load(), static_cast<int>(writer.buffer_count()) + 1);
  EXPECT_TRUE(writer.written(mark));
}

TEST(FileWriter, FailedWriteRefusesMoreAndGivesBackWhatIsNotOnDisk) {
  constexpr std::size_t CHUNK = 100;
  std::vector<std::uint64_t> written;
  FileWriter writer(
      [&](std::uint64_t offset, std::span<const unsigned char>) -> IoStatus {
        if (offset == 200) return std::unexpected(std::error_code(ENOSPC, std::system_category()));
        written.push_back(offset);
        return {};
      },
      CHUNK, 8 * CHUNK);
  for (std::uint64_t offset : {0, 100, 200, 300, 400}) {
    auto lease = writer.lend();
    ASSERT_TRUE(writer.submit(lease, offset, CHUNK));
  }
  const auto mark = writer.mark();
  auto waited = writer.wait_for(mark);
  ASSERT_FALSE(waited);
  EXPECT_FALSE(writer.written(mark));  // all tried, not all on disk
  EXPECT_EQ(waited.error().value(), ENOSPC);
  auto lease = writer.lend();
  auto refused = writer.submit(lease, 500, CHUNK);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value(), ENOSPC);
  ASSERT_FALSE(writer.finish());
  EXPECT_EQ(written, (std::vector<std::uint64_t>{0, 100}));
  EXPECT_EQ(writer.lost(), (std::vector<OffsetRange>{{200, 300}, {300, 400}, {400, 500}}));
}

// A real download whose writes fail part way: the file size limit makes
// every write past the first MiB fail, the set-up having nothing to extend.
TEST(FileWriter, WriteErrorFailsTheDownloadAndTheNextRunFetchesWhatWasLost) {
  constexpr std::uint64_t SIZE = 3 * 1048576 + 12345, LIMIT = 1048576;
  TestServer server;
  TempDir dir;
  const Body body = Body::pattern(SIZE, 17);
  server.set("/f.bin", Reply::ok(body));
  const auto dest = dir / "f.bin";
  DownloadOptions o;
  o.connections = 4;
  o.retries = 1;
  auto probe = probe_url(server.url("/f.bin"), o).value();
  ASSERT_FALSE(probe.etag);  // the record below carries none

  // A record of a run that has fetched nothing yet, beside its full-size file.
  State s;
  s.url = server.url("/f.bin");
  s.size = SIZE;
  s.block = block_size_for(SIZE);
  s.hashes.assign(block_count(SIZE, s.block), "");
  s.remaining = {{0, SIZE}};
  test::write_file(path_with_suffix(dest, ".part"), "");
  std::filesystem::resize_file(path_with_suffix(dest, ".part"), SIZE);
  test::write_file(path_with_suffix(dest, ".part.kvd"), state_to_json(s));

  Status failed;
  {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = LIMIT;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Progress p;
    failed = download_dispatch(server.url("/f.bin"), dest, o, p, probe);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_signal);
  }
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::keyed("err.file", {os_error_text(EFBIG)}));

  // Every byte the record counts as done is on disk; the write that failed
  // had been counted, so at least its range must be back in the record.
  auto saved = state_from_json(test::read_file(path_with_suffix(dest, ".part.kvd")));
  ASSERT_TRUE(saved);
  const std::string on_disk = test::read_file(path_with_suffix(dest, ".part"));
  const std::string source = body.slice(0, SIZE);
  ASSERT_EQ(on_disk.size(), SIZE);
  std::vector<bool> to_fetch(SIZE, false);
  for (const auto& r : saved->remaining) std::fill(to_fetch.begin() + r.start, to_fetch.begin() + r.end, true);
  std::uint64_t missing = 0;
  for (std::uint64_t i = 0; i < SIZE; ++i) missing += !to_fetch[i] && on_disk[i] != source[i];
  EXPECT_EQ(missing, 0u) << "bytes counted as done but not written";

  // The next run ends with the source's bytes and finds no block to repair.
  Progress p;
  auto done = download_dispatch(server.url("/f.bin"), dest, o, p, probe);
  ASSERT_TRUE(done) << done.error().fmt();
  EXPECT_EQ(p.repaired.load(), 0u);
  EXPECT_EQ(test::sha256_file(dest), test::sha256_hex(source));
}

}  // namespace
}  // namespace kvd
