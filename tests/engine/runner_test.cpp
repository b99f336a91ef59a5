// One job from address to file through the runner, against our scripted server:
// what a reader sees while it runs, what is left on disk when it cannot run.
#include "engine/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/files.h"
#include "support/files.h"
#include "support/test_server.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Body;
using test::Reply;
using test::TempDir;
using test::TestServer;

constexpr std::uint64_t SIZE = 2 * 1048576 + 321;

JobRequest request_for(const std::string& url, const fs::path& dest, std::size_t connections = 2) {
  JobRequest r;
  r.url = url;
  r.options.connections = connections;
  r.options.retries = 2;
  r.destination = [dest](const ProbeInfo&) -> Result<fs::path> { return dest; };
  return r;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RunJob, ReaderSeesThePhasesInOrderAndTheResult) {
  TestServer server;
  server.set("/f.bin", Reply::ok(Body::pattern(SIZE, 3)));
  TempDir dir;
  JobMonitor monitor;
  std::vector<JobPhase> seen;
  std::jthread reader([&] {
    // A screen's rhythm and faster: every snapshot must be whole.
    while (true) {
      auto s = monitor.snapshot();
      if (seen.empty() || seen.back() != s.phase) seen.push_back(s.phase);
      if (s.phase != JobPhase::Probing) {
        EXPECT_TRUE(s.probe && !s.destination.empty());
      }
      if (s.phase == JobPhase::Ended) return;
      std::this_thread::yield();
    }
  });
  auto out = run_job(request_for(server.url("/f.bin"), dir / "f.bin"), monitor, {});
  reader.join();
  ASSERT_TRUE(out.status) << out.status.error().fmt();
  EXPECT_EQ(out.destination, dir / "f.bin");
  EXPECT_EQ(out.path, dir / "f.bin");
  ASSERT_TRUE(out.probe);
  EXPECT_EQ(out.probe->size, SIZE);
  EXPECT_FALSE(out.resume_kept);
  EXPECT_EQ(test::read_file(dir / "f.bin"), Body::pattern(SIZE, 3).slice(0, SIZE));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.bin"});

  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), JobPhase::Ended);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_NE(seen[i], JobPhase::Probing) << "probing again after another phase";
    if (seen[i - 1] == JobPhase::Finishing) {
      EXPECT_EQ(seen[i], JobPhase::Ended);
    }
  }
  auto last = monitor.snapshot();
  EXPECT_EQ(last.result_path, dir / "f.bin");
  EXPECT_EQ(last.destination, dir / "f.bin");
  EXPECT_EQ(last.run_bytes, SIZE);
  EXPECT_EQ(last.downloaded, SIZE);
  EXPECT_EQ(last.total, SIZE);
  EXPECT_DOUBLE_EQ(last.seconds, out.seconds);
  EXPECT_GE(monitor.steps(), 4u);
}

// What was captured or given for the asked site stays with it: every leg of the download
// (probe and pieces) follows the redirect to the other port without it.
TEST(RunJob, ARedirectToAnotherOriginCarriesNoCapturedHeader) {
  TestServer asked, other;
  asked.set("/f.bin", Reply::redirect(302, other.url("/f.bin")));
  other.set("/f.bin", Reply::ok(Body::pattern(SIZE, 5)));
  TempDir dir;
  JobRequest r = request_for(asked.url("/f.bin"), dir / "f.bin");
  r.options.headers = {{"Cookie", "sid=SECRET"}, {"Authorization", "Basic U0VDUkVU"},
                       {"Referer", "http://127.0.0.1/SECRET"}, {"X-Keep", "k"}};
  JobMonitor monitor;
  auto out = run_job(r, monitor, {});
  ASSERT_TRUE(out.status) << out.status.error().fmt();
  EXPECT_EQ(test::read_file(dir / "f.bin"), Body::pattern(SIZE, 5).slice(0, SIZE));
  ASSERT_FALSE(asked.requests().empty());
  for (const auto& got : asked.requests()) EXPECT_EQ(got.header("cookie").value_or(""), "sid=SECRET");
  ASSERT_FALSE(other.requests().empty());
  for (const auto& got : other.requests()) {
    EXPECT_EQ(got.header("x-keep").value_or(""), "k");
    for (const char* name : {"cookie", "authorization", "referer"}) EXPECT_FALSE(got.has_header(name)) << name;
  }
}

// Every transfer hangs after its first bytes: the job runs until it is stopped.
void serve_stalling(TestServer& server, std::uint64_t seed) {
  server.set_handler([seed](const test::RecordedRequest& r) {
    Reply reply = Reply::ok(Body::pattern(SIZE, seed));
    if (r.header("range") != "bytes=0-0") reply.stall_after = 4096;
    return reply;
  });
}

TEST(RunJob, SecondJobOnTheSameFileTouchesNothing) {
  TestServer server;
  // The transfer hangs after its first bytes, so the first job holds the files.
  serve_stalling(server, 4);
  TempDir dir;
  const fs::path dest = dir / "f.bin";
  JobMonitor first;
  std::stop_source stop_first;
  JobOutcome first_out;
  std::jthread job([&] { first_out = run_job(request_for(server.url("/f.bin"), dest), first, stop_first.get_token()); });
  ASSERT_TRUE(server.wait_for_requests(3));  // the probe and both connections
  ASSERT_FALSE(first.snapshot().destination.empty());
  const auto before = names_in(dir.path());
  const auto part_size = fs::file_size(path_with_suffix(dest, ".part"));

  JobMonitor second;
  auto out = run_job(request_for(server.url("/f.bin"), dest), second, {});
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error(), Error::keyed("err.in_use", {dest.string()}));
  EXPECT_TRUE(out.destination.empty());
  EXPECT_FALSE(out.resume_kept);
  EXPECT_TRUE(second.snapshot().destination.empty());
  EXPECT_EQ(second.snapshot().phase, JobPhase::Ended);
  EXPECT_EQ(names_in(dir.path()), before);
  EXPECT_EQ(fs::file_size(path_with_suffix(dest, ".part")), part_size);
  EXPECT_EQ(server.request_count(), 4u);  // the second job's probe only

  stop_first.request_stop();
  job.join();
  ASSERT_FALSE(first_out.status);
  EXPECT_TRUE(first_out.status.error().is_cancelled());
  EXPECT_TRUE(first_out.resume_kept);
  EXPECT_TRUE(fs::exists(path_with_suffix(dest, ".part.kvd")));

  // Once the first job let go, the file is free again.
  server.set("/f.bin", Reply::ok(Body::pattern(SIZE, 4)));
  JobMonitor third;
  auto again = run_job(request_for(server.url("/f.bin"), dest), third, {});
  ASSERT_TRUE(again.status) << again.status.error().fmt();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.bin"});
}

TEST(RunJob, JobsThatEndBeforeTransferringLeaveNothing) {
  TestServer server;
  // No ranges: a single stream, which the transfer asks for again and is refused.
  server.set_handler([](const test::RecordedRequest& r) {
    if (r.header("range") == "bytes=0-0") {
      Reply reply = Reply::ok(Body::pattern(1000, 5));
      reply.ranges = false;
      return reply;
    }
    return Reply::with_status(500);
  });
  struct Case {
    const char* name;
    DestinationRule rule;
    bool stopped_first;
    Error expected;
  };
  TempDir dir;
  const fs::path dest = dir / "g.bin";
  const Case cases[] = {
      {"refused transfer", [&](const ProbeInfo&) -> Result<fs::path> { return dest; }, false,
       Error::keyed("err.http", {"500"})},
      {"destination refused", [](const ProbeInfo&) -> Result<fs::path> { return fail_key("err.file_denied"); }, false,
       Error::keyed("err.file_denied")},
      {"stopped before the start", [&](const ProbeInfo&) -> Result<fs::path> { return dest; }, true,
       Error::cancelled()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobRequest r = request_for(server.url("/g.bin"), dest);
    r.destination = c.rule;
    std::stop_source stop;
    if (c.stopped_first) stop.request_stop();
    JobMonitor monitor;
    auto out = run_job(r, monitor, stop.get_token());
    ASSERT_FALSE(out.status);
    EXPECT_EQ(out.status.error(), c.expected);
    EXPECT_FALSE(out.resume_kept);
    EXPECT_TRUE(fs::is_empty(dir.path())) << names_in(dir.path()).front();
    EXPECT_EQ(monitor.snapshot().phase, JobPhase::Ended);
  }
}

// A killed program's atomic writes leave temporary files beside its downloads: a job
// clears those of its folder when it starts and when it ends, not the young ones.
TEST(RunJob, ADeadProgramsTemporaryFilesBesideTheDownloadGoAtItsStartAndEnd) {
  TestServer server;
  serve_stalling(server, 6);
  TempDir dir;
  const fs::path before_start = dir / ".kvd-0123456789ab.tmp";
  const fs::path young = dir / ".kvd-ba9876543210.tmp";  // a write of this program, under way
  test::write_file(before_start, "{\"url\":");
  test::make_old(before_start);
  test::write_file(young, "{");
  JobMonitor monitor;
  std::stop_source stop;
  JobOutcome out;
  std::jthread job([&] { out = run_job(request_for(server.url("/f.bin"), dir / "f.bin"), monitor, stop.get_token()); });
  ASSERT_TRUE(server.wait_for_requests(3));  // the probe and both connections: the transfer runs
  EXPECT_FALSE(fs::exists(before_start));

  // Another program died meanwhile, writing in the same folder.
  const fs::path during = dir / ".kvd-zzzzzzzzzzzz.tmp";
  test::write_file(during, "{");
  test::make_old(during);
  stop.request_stop();
  job.join();
  EXPECT_TRUE(out.resume_kept);
  EXPECT_FALSE(fs::exists(during));
  EXPECT_TRUE(fs::exists(young));
}

TEST(StreamDestination, OnlyAPlaylistNamedRowTakesTheMediaName) {
  ProbeInfo hls;
  hls.is_hls = true;
  hls.name = "show.mp4";
  ProbeInfo plain = hls;
  plain.is_hls = false;
  ProbeInfo nameless = hls;
  nameless.name.clear();
  struct Case {
    fs::path dest;
    const ProbeInfo& probe;
    fs::path want;
  };
  const Case cases[] = {
      {"/d/index.M3U8", hls, "/d/show.mp4"},
      {"/d/index.mpd", hls, "/d/show.mp4"},
      {"/d/index.m3u8", plain, "/d/index.m3u8"},
      {"/d/index.m3u8", nameless, "/d/index.m3u8"},
      {"/d/movie.ts", hls, "/d/movie.ts"},
      {"/d/m3u8", hls, "/d/m3u8"},
      {"/d/..", hls, "/d/.."},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_destination(c.dest, c.probe), c.want) << c.dest;
}

}  // namespace
}  // namespace kvd
