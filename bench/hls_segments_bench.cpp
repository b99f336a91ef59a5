// Segment-list run over a 1 GiB stream (512 segments of 2 MiB) from the
// in-process test server: wall time, throughput and peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "hls/segments.h"
#include "support/files.h"
#include "support/test_server.h"

// Serves every segment from a local server, lists the same URLs in a playlist built by hand, then
// times one download_segments call into a temporary folder; a failed download prints its error and
// returns 1 without figures.
int main(int argc, char** argv) {
  using namespace kvd;
  const std::size_t segments = argc > 1 ? std::stoul(argv[1]) : 512;
  const std::uint64_t size = 2ull << 20;
  test::TestServer server;
  hls::MediaPlaylist p;
  for (std::size_t i = 0; i < segments; ++i) {
    std::string path = "/s" + std::to_string(i) + ".ts";
    server.set(path, test::Reply::ok(test::Body::pattern(size, i)));
    p.segments.push_back(hls::Segment{std::nullopt, server.url(path), nullptr, i});
  }
  test::TempDir dir("kvd-bench");
  DownloadOptions o;
  Progress progress;
  // Started once the replies and the playlist exist, so their setup stays out of the time.
  auto start = std::chrono::steady_clock::now();
  auto bytes = hls::download_segments(server.url("/v.m3u8"), p, dir / "v.part", dir / "v.part.hls", o, progress, {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!bytes) {
    std::fprintf(stderr, "failed: %s\n", bytes.error().fmt().c_str());
    return 1;
  }
  // RUSAGE_SELF covers the whole process, so the peak includes the test server beside the
  // downloader; Linux reports it in KiB, hence the division by 1024 below.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("hls segments: %.0f MiB in %.2f s (%.0f MiB/s), peak RSS %ld MiB\n", *bytes / 1048576.0, seconds,
              *bytes / 1048576.0 / seconds, u.ru_maxrss / 1024);
  return 0;
}
