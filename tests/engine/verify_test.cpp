// Verification after the transfer: corrupt blocks on disk are found, fetched
// again at most twice, and a disk that keeps corrupting them is reported.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "engine/dispatch.h"
#include "engine/probe.h"
#include "engine/resume.h"
#include "engine/segments.h"
#include "engine/verify.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/test_server.h"

// A disk that keeps returning one bad byte: while bad_inode is set, every read of that file
// through pread shows bad_value at bad_offset, however often the byte is written afresh.
namespace failing_disk {
std::atomic<ino_t> bad_inode{0};
std::atomic<off_t> bad_offset{0};
std::atomic<char> bad_value{0};

template <class Off>
ssize_t read_through(ssize_t got, int fd, void* buf, Off off) {
  const ino_t ino = bad_inode.load();
  struct stat st {};
  if (got <= 0 || ino == 0 || ::fstat(fd, &st) != 0 || st.st_ino != ino) return got;
  const off_t at = bad_offset.load();
  if (at >= off && at < off + got) static_cast<char*>(buf)[at - off] = bad_value.load();
  return got;
}
}  // namespace failing_disk

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  using Fn = ssize_t (*)(int, void*, size_t, off_t);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "pread"));
  return failing_disk::read_through(real(fd, buf, n, off), fd, buf, off);
}
extern "C" ssize_t pread64(int fd, void* buf, size_t n, off64_t off) {
  using Fn = ssize_t (*)(int, void*, size_t, off64_t);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "pread64"));
  return failing_disk::read_through(real(fd, buf, n, off), fd, buf, off);
}

namespace kvd {
namespace {

using namespace std::chrono_literals;
using test::Body;
using test::Reply;
using test::TempDir;
using test::TestServer;

constexpr std::uint64_t SIZE = 1048576 + 5000;  // five blocks, the last one short
constexpr std::uint64_t BLOCK = 262144;

class Verify : public ::testing::Test {
 protected:
  void SetUp() override { server.set("/f.bin", Reply::ok(body)); }

  // A finished-looking run: the whole .part in place, every block hash recorded.
  void leave_complete_state(std::uint64_t corrupt_at) {
    std::string bytes = body.slice(0, SIZE);
    State s;
    s.url = server.url("/f.bin");
    s.size = SIZE;
    s.block = BLOCK;
    for (std::uint64_t i = 0; i < block_count(SIZE, BLOCK); ++i)
      s.hashes.push_back(test::sha256_hex(bytes.substr(i * BLOCK, BLOCK)));
    bytes[corrupt_at] = static_cast<char>(bytes[corrupt_at] ^ 0x5a);
    test::write_file(path_with_suffix(dest(), ".part"), bytes);
    test::write_file(path_with_suffix(dest(), ".part.kvd"), state_to_json(s));
  }
  std::filesystem::path dest() const { return dir / "f.bin"; }

  Status run(Progress& p) {
    DownloadOptions o;
    o.connections = 2;
    o.retries = 2;
    auto probe = probe_url(server.url("/f.bin"), o).value();
    return download_dispatch(server.url("/f.bin"), dest(), o, p, probe);
  }

  TestServer server;
  TempDir dir;
  Body body = Body::pattern(SIZE, 21);
};

TEST_F(Verify, CorruptBlockIsFetchedAgain) {
  leave_complete_state(2 * BLOCK + 17);
  Progress p;
  auto r = run(p);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(test::sha256_file(dest()), test::sha256_hex(body.slice(0, SIZE)));
  EXPECT_EQ(p.repaired.load(), 1u);
  EXPECT_EQ(p.verified.load(), SIZE);  // counted afresh by the check after the repair
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);  // the probe, then only the bad block
  EXPECT_EQ(reqs[1].header("range"), "bytes=524288-786431");
}

TEST_F(Verify, DiskThatKeepsCorruptingIsReported) {
  leave_complete_state(BLOCK + 3);
  const auto part = path_with_suffix(dest(), ".part");
  failing_disk::bad_offset = BLOCK + 3;
  failing_disk::bad_value = test::read_file(part)[BLOCK + 3];
  struct stat st {};
  ASSERT_EQ(::stat(part.c_str(), &st), 0);
  failing_disk::bad_inode = st.st_ino;  // every check reads the bad byte again, whatever was rewritten
  Progress p;
  auto r = run(p);
  failing_disk::bad_inode = 0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::keyed("err.disk_corrupt", {"1", path_with_suffix(dest(), ".part").string()}));
  EXPECT_EQ(p.repaired.load(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dest()));
  EXPECT_TRUE(std::filesystem::exists(path_with_suffix(dest(), ".part.kvd")));
}

TEST_F(Verify, WholeFileChecksumMismatchKeepsTheWorkingFile) {
  Progress p;
  DownloadOptions o;
  o.sha256 = std::string(64, 'f');
  auto probe = probe_url(server.url("/f.bin"), o).value();
  auto r = download_dispatch(server.url("/f.bin"), dest(), o, p, probe);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has_key("err.sha"));
  EXPECT_EQ(r.error().args()[1], test::sha256_hex(body.slice(0, SIZE)));
  EXPECT_FALSE(std::filesystem::exists(dest()));
  EXPECT_EQ(test::sha256_file(path_with_suffix(dest(), ".part")), test::sha256_hex(body.slice(0, SIZE)));
}

// The check on its own, over many more blocks than it keeps in flight, so
// every buffer is reused and the blocks meet the whole-file hash in order.
TEST(BlockCheckRead, FindsTheBadBlocksAndHashesTheWholeFile) {
  constexpr std::uint64_t B = 4096, N = 70 * B - 100;  // the last block short
  TempDir dir;
  const auto path = dir / "f.part";
  const std::string bytes = Body::pattern(N, 5).slice(0, N);
  test::write_file(path, bytes);
  std::vector<std::string> good;
  for (std::uint64_t i = 0; i < block_count(N, B); ++i) good.push_back(test::sha256_hex(bytes.substr(i * B, B)));

  struct Case {
    const char* name;
    std::vector<std::uint64_t> wrong;  // recorded hashes that do not match
    std::vector<std::uint64_t> empty;  // blocks without a recorded hash
    bool none_recorded = false;
  };
  const Case cases[] = {
      {"all good", {}, {}},
      {"first, middle and last bad", {0, 33, 69}, {}},
      {"bad and unrecorded side by side", {8, 40}, {7, 9, 41}},
      {"nothing recorded", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hashes = good;
    for (auto i : c.wrong) hashes[i] = std::string(64, '0');
    for (auto i : c.empty) hashes[i].clear();
    if (c.none_recorded) hashes.assign(hashes.size(), "");
    auto f = File::open(path, File::Mode::Read).value();
    Progress p;
    auto r = check_blocks(f, N, B, hashes, p);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->file_hash, test::sha256_hex(bytes));
    EXPECT_EQ(r->bad, c.wrong);
    EXPECT_EQ(p.verified.load(), N);
  }

  auto f = File::open(path, File::Mode::Read).value();
  Progress stopped;
  stopped.stop.store(true);
  auto r = check_blocks(f, N, B, good, stopped);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());

  Progress p;
  auto shorter = check_blocks(f, N + B, B, good, p);  // the file ends before the last block
  ASSERT_FALSE(shorter);
  EXPECT_TRUE(shorter.error().has_key("err.file"));
}


// The whole-file hash taken in while the transfer runs, then the check after
// the last pass: whatever the hash had taken in and whatever changed on disk
// since, the result is that of the bytes on disk at the end.
TEST(FileCheck, ResultIsThatOfTheBytesOnDiskAtTheEnd) {
  constexpr std::uint64_t B = 4096, N = 40 * B - 100;  // the last block short
  const std::string bytes = Body::pattern(N, 9).slice(0, N);
  std::vector<std::string> good;
  for (std::uint64_t i = 0; i < block_count(N, B); ++i) good.push_back(test::sha256_hex(bytes.substr(i * B, B)));

  struct Case {
    const char* name;
    std::uint64_t ready;                    // complete from the start when the hash took it in
    std::uint64_t taken;                    // what it could take in of that: whole blocks only
    std::vector<std::uint64_t> damage;      // bytes changed on disk afterwards
    std::vector<std::uint64_t> unrecorded;  // blocks without a recorded hash
    std::vector<std::uint64_t> bad;
  };
  const Case cases[] = {
      {"nothing taken in", 0, 0, {}, {}, {}},
      {"part way, between blocks", 10 * B + 7, 10 * B, {}, {}, {}},
      {"all but the short last block", N - 1, 39 * B, {}, {}, {}},
      {"everything", N, N, {}, {}, {}},
      {"damage in a block taken in", 20 * B, 20 * B, {5 * B + 1}, {}, {5}},
      {"damage in a block taken in that has no recorded hash", 20 * B, 20 * B, {5 * B + 1}, {5}, {}},
      {"damage in the first and the last block taken in", 20 * B, 20 * B, {0, 20 * B - 1}, {}, {0, 19}},
      {"damage beyond what was taken in", 20 * B, 20 * B, {30 * B}, {}, {30}},
      {"damage in the short last block, everything taken in", N, N, {N - 1}, {39}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "f.part";
    test::write_file(path, bytes);
    auto f = File::open(path, File::Mode::ReadWrite).value();
    auto hashes = good;
    for (auto i : c.unrecorded) hashes[i].clear();

    FileCheck check(N, B);
    check.take_in(f, c.ready, {});
    EXPECT_EQ(check.taken_in(), c.taken);
    std::string on_disk = bytes;
    for (auto at : c.damage) {
      on_disk[at] = static_cast<char>(on_disk[at] ^ 0x20);
      ASSERT_TRUE(f.write_at(at, std::span(reinterpret_cast<const unsigned char*>(on_disk.data()) + at, 1)));
    }
    Progress p;
    auto r = check.finish(f, hashes, p);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->file_hash, test::sha256_hex(on_disk));
    EXPECT_EQ(r->bad, c.bad);
    EXPECT_EQ(p.verified.load(), N);
    EXPECT_EQ(check.taken_in(), 0u);  // the next check starts over
  }
}

TEST(FileCheck, StopAndFailedReadsTakeInNothing) {
  constexpr std::uint64_t B = 4096, N = 10 * B;
  const std::string bytes = Body::pattern(N, 4).slice(0, N);
  TempDir dir;
  const auto path = dir / "f.part";
  test::write_file(path, bytes.substr(0, N - 50));  // the last block not there yet
  auto f = File::open(path, File::Mode::ReadWrite).value();

  FileCheck check(N, B);
  std::stop_source stopped;
  stopped.request_stop();
  check.take_in(f, N, stopped.get_token());
  EXPECT_EQ(check.taken_in(), 0u);
  // A read that fails gives up what was taken in, and takes in nothing more until the check.
  check.take_in(f, N, {});
  EXPECT_EQ(check.taken_in(), 0u);
  ASSERT_TRUE(f.write_at(N - 50, std::span(reinterpret_cast<const unsigned char*>(bytes.data()) + N - 50, 50)));
  check.take_in(f, N, {});
  EXPECT_EQ(check.taken_in(), 0u);
  Progress p;
  auto r = check.finish(f, std::vector<std::string>(10), p);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->file_hash, test::sha256_hex(bytes));
  check.take_in(f, N, {});  // taken in again after the check
  EXPECT_EQ(check.taken_in(), N);
}

// A byte of the .part damaged while the transfer runs, after its block arrived
// on disk, on a real server: the check after the last pass finds it whether or
// not the whole-file hash had taken that block in already.
TEST(VerifyNginx, ByteDamagedDuringTheTransferIsFound) {
  constexpr std::uint64_t SERVED = 6 * 1048576;  // blocks of BLOCK
  TempDir served;
  test::write_pattern_file(served / "f.bin", SERVED, 77);
  const std::string bytes = test::pattern_bytes(77, 0, SERVED);
  test::NginxOptions o;
  o.main.root = served.path();
  o.main.directives = "limit_rate 1m;";  // per connection: two of them take about three seconds
  test::Nginx nginx(o);
  const std::string url = nginx.url("/f.bin");

  struct Case {
    const char* name;
    bool resume_without_hashes;  // the first quarter already on disk, no block hash recorded
    std::uint64_t damage_at;
  };
  const Case cases[] = {
      // Caught by its block hash: fetched again, and the download ends well.
      {"a block with its hash", false, 1000},
      // Only the whole-file hash sees it: the expected checksum fails.
      {"a block without a hash", true, BLOCK + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto dest = dir / "f.bin";
    const auto part = path_with_suffix(dest, ".part");
    DownloadOptions opts;
    opts.connections = 2;
    if (c.resume_without_hashes) opts.sha256 = test::sha256_hex(bytes);
    auto probe = probe_url(url, opts).value();
    if (c.resume_without_hashes) {
      std::string start = bytes.substr(0, SERVED / 4);
      start.resize(SERVED, '\0');
      test::write_file(part, start);
      State s;
      s.url = url;
      s.size = SERVED;
      s.etag = probe.etag;
      s.block = BLOCK;
      s.remaining = {{SERVED / 4, SERVED}};
      s.hashes.assign(block_count(SERVED, BLOCK), "");
      test::write_file(path_with_suffix(dest, ".part.kvd"), state_to_json(s));
    }
    const std::size_t requests_before = nginx.access_log().size();

    Progress p;
    std::optional<Status> result;
    std::jthread run([&] { result = download_dispatch(url, dest, opts, p, probe); });
    // Damaged once its block is on disk and the transfer has run a while.
    const std::uint64_t on_disk_from = c.resume_without_hashes ? SERVED / 4 : 0;
    std::string first(2 * BLOCK, '\0');
    ASSERT_TRUE(test::eventually([&] {
      if (p.downloaded.load() < on_disk_from + 2 * BLOCK) return false;
      auto f = File::open(part, File::Mode::Read);
      return f && f->read_exact_at(0, std::span(reinterpret_cast<unsigned char*>(first.data()), first.size())) &&
             first == bytes.substr(0, first.size());
    }));
    {
      auto f = File::open(part, File::Mode::ReadWrite).value();
      const unsigned char wrong = static_cast<unsigned char>(bytes[c.damage_at] ^ 0x01);
      ASSERT_TRUE(f.write_at(c.damage_at, std::span(&wrong, 1)));
    }
    ASSERT_LT(p.downloaded.load(), SERVED) << "the transfer ended before the damage";
    run.join();
    ASSERT_TRUE(result);

    if (c.resume_without_hashes) {
      ASSERT_FALSE(*result);
      ASSERT_TRUE(result->error().has_key("err.sha")) << result->error().fmt();
      std::string damaged = bytes;
      damaged[c.damage_at] = static_cast<char>(damaged[c.damage_at] ^ 0x01);
      EXPECT_EQ(result->error().args()[1], test::sha256_hex(damaged));
      EXPECT_EQ(test::sha256_file(part), test::sha256_hex(damaged));
      EXPECT_FALSE(std::filesystem::exists(dest));
    } else {
      ASSERT_TRUE(*result) << result->error().fmt();
      EXPECT_EQ(p.repaired.load(), 1u);
      EXPECT_EQ(test::sha256_file(dest), test::sha256_hex(bytes));
      EXPECT_EQ(p.file_hash_copy(), test::sha256_hex(bytes));
      auto log = nginx.access_log(requests_before + 3);  // two parts, then the repair
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back().range, "bytes=0-262143");  // the damaged block, fetched again last
    }
  }
}

}  // namespace
}  // namespace kvd
