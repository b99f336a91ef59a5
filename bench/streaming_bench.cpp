// Streaming downloads, timed:
// (a) the segment-list runner alone, in-process, over 1 GiB (512 segments of 2 MiB)
//     from the test server: wall time, throughput and peak resident memory;
// (b) kvd downloading an HLS stream (160 TS segments of one rendition, remuxed to MP4)
//     and a DASH stream (160 fMP4 segments each of video and audio, merged) from nginx
//     on loopback, beside `ffmpeg -i URL -c copy out.mp4` of the same stream, in
//     alternating rounds. After each run its output is flushed (fsync) and timed, so
//     every program is timed with its flush whether it flushes itself or not.
//     Target: kvd with the flush at most 1.0x ffmpeg with its flush, for both streams.
// Each round is printed with the 1-minute load average; the summary gives medians.
//   streaming_bench <kvd> <media folder> [rounds] [segments of (a)]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hls/segments.h"
#include "measure.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using kvd::bench::median;
using kvd::bench::ProgramRun;

bool segment_runner(std::size_t segments) {
  using namespace kvd;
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
  auto start = std::chrono::steady_clock::now();
  auto bytes = hls::download_segments(server.url("/v.m3u8"), p, dir / "v.part", dir / "v.part.hls", o, progress, {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!bytes) {
    std::fprintf(stderr, "failed: %s\n", bytes.error().fmt().c_str());
    return false;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("(a) segment runner: %.0f MiB in %.2f s (%.0f MiB/s), peak RSS %ld MiB, load %s\n",
              *bytes / 1048576.0, seconds, *bytes / 1048576.0 / seconds, u.ru_maxrss / 1024,
              kvd::bench::load_average().c_str());
  return true;
}

bool ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return kvd::bench::run_program(argv).ok;
}

// The two streams, made once by ffmpeg from one 20 s source looped 8 times:
// `hls/index.m3u8` and `dash/manifest.mpd`, one key frame a second.
bool make_streams(const fs::path& folder) {
  if (fs::exists(folder / "hls" / "index.m3u8") && fs::exists(folder / "dash" / "manifest.mpd")) return true;
  std::puts("making the HLS and DASH streams (once)...");
  const fs::path partial = folder.string() + ".partial";
  fs::remove_all(partial);
  fs::create_directories(partial / "hls");
  fs::create_directories(partial / "dash");
  const std::string seed = (partial / "seed.ts").string();
  const bool made =
      ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=20", "-f", "lavfi", "-i", "sine=r=48000:d=20", "-c:v",
              "libx264", "-preset", "ultrafast", "-qp", "4", "-g", "30", "-c:a", "aac", "-f", "mpegts", seed}) &&
      ffmpeg({"-stream_loop", "7", "-i", seed, "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
              "-hls_segment_filename", (partial / "hls" / "seg%03d.ts").string(),
              (partial / "hls" / "index.m3u8").string()}) &&
      ffmpeg({"-stream_loop", "7", "-i", seed, "-c", "copy", "-tag:v", "avc1", "-tag:a", "mp4a", "-f", "dash",
              "-seg_duration", "1", "-use_template", "1", "-use_timeline", "1", "-adaptation_sets",
              "id=0,streams=v id=1,streams=a", (partial / "dash" / "manifest.mpd").string()});
  if (!made) return false;
  fs::remove(seed);
  fs::remove_all(folder);
  fs::rename(partial, folder);
  return true;
}

// Reads every file once, so no program pays for nginx filling the page cache.
std::uint64_t warm(const fs::path& folder) {
  std::uint64_t total = 0;
  std::vector<char> chunk(1 << 20);
  for (const auto& e : fs::directory_iterator(folder)) {
    std::ifstream in(e.path(), std::ios::binary);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
      total += static_cast<std::uint64_t>(in.gcount());
  }
  return total;
}

struct Timed {
  ProgramRun run;
  double flush = 0;
  double with_flush() const { return run.wall + flush; }
};

// One program's download of `url` into a fresh folder, then the timed flush of its output.
Timed download(const std::vector<std::string>& argv, const fs::path& out) {
  fs::remove_all(out.parent_path());
  fs::create_directories(out.parent_path());
  // Every program starts with the disk idle: the file left unflushed by the one before
  // would otherwise slow down whichever runs next.
  ::sync();
  Timed t;
  t.run = kvd::bench::run_program(argv, out.parent_path());
  std::error_code ec;
  t.run.ok = t.run.ok && fs::file_size(out, ec) > 0 && !ec;
  t.flush = kvd::bench::flush_seconds(out);
  fs::remove_all(out.parent_path());  // the disk may be shared and small
  return t;
}

// Both programs on one stream, alternating; true when the target is met.
bool compare(const char* name, const std::string& url, std::uint64_t bytes, const std::string& kvd, int rounds,
             const fs::path& work) {
  const fs::path ours = work / "kvd" / "out.mp4", theirs = work / "ffmpeg" / "out.mp4";
  std::vector<double> k_wall, k_flushed, k_cpu, f_wall, f_flushed, f_cpu;
  std::string loads;
  for (int r = 0; r < rounds; ++r) {
    Timed k = download({kvd, url, "-o", ours.string()}, ours);
    Timed f = download({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", url, "-c", "copy", theirs.string()}, theirs);
    if (!k.run.ok || !f.run.ok) {
      std::fprintf(stderr, "%s: a run failed (kvd %s, ffmpeg %s)\n", name, k.run.ok ? "ok" : "failed",
                   f.run.ok ? "ok" : "failed");
      return false;
    }
    const std::string load = kvd::bench::load_average();
    loads += (loads.empty() ? "" : " ") + load;
    std::printf("  %s round %d: kvd %.3f s + flush %.3f s (cpu %.2f s, RSS %.0f MiB), ffmpeg %.3f s + flush %.3f s "
                "(cpu %.2f s, RSS %.0f MiB), load %s\n",
                name, r + 1, k.run.wall, k.flush, k.run.cpu, k.run.rss_mib, f.run.wall, f.flush, f.run.cpu,
                f.run.rss_mib, load.c_str());
    k_wall.push_back(k.run.wall);
    k_flushed.push_back(k.with_flush());
    k_cpu.push_back(k.run.cpu);
    f_wall.push_back(f.run.wall);
    f_flushed.push_back(f.with_flush());
    f_cpu.push_back(f.run.cpu);
  }
  const double ratio = median(k_flushed) / median(f_flushed);
  std::printf("%s (%.0f MiB): kvd %.3f s, with flush %.3f s, cpu %.2f s; ffmpeg -c copy %.3f s, with flush %.3f s, "
              "cpu %.2f s; kvd/ffmpeg %.2fx, with flush %.2fx (target <= 1.00x): %s (loads %s)\n",
              name, static_cast<double>(bytes) / 1048576.0, median(k_wall), median(k_flushed), median(k_cpu),
              median(f_wall), median(f_flushed), median(f_cpu), median(k_wall) / median(f_wall), ratio,
              ratio <= 1.0 ? "met" : "MISSED", loads.c_str());
  return ratio <= 1.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: streaming_bench <kvd> <media folder> [rounds] [segments of (a)]\n", stderr);
    return 2;
  }
  // Each program runs in its own output folder, and nginx has a prefix of its own.
  const std::string kvd = fs::absolute(argv[1]).string();
  const fs::path media = fs::absolute(argv[2]) / "streams";
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
  const std::size_t segments = argc > 4 ? std::stoul(argv[4]) : 512;

  if (segments > 0 && !segment_runner(segments)) return 2;
  if (!make_streams(media)) {
    std::fputs("ffmpeg could not make the streams\n", stderr);
    return 2;
  }
  kvd::test::NginxOptions o;
  o.main.root = media;
  kvd::test::Nginx nginx(o);
  const std::uint64_t hls_bytes = warm(media / "hls"), dash_bytes = warm(media / "dash");
  kvd::test::TempDir work("kvd-bench-streams");
  std::printf("(b) %d rounds, alternating kvd and ffmpeg\n", rounds);
  const bool hls = compare("HLS", nginx.url("/hls/index.m3u8"), hls_bytes, kvd, rounds, work.path());
  const bool dash = compare("DASH", nginx.url("/dash/manifest.mpd"), dash_bytes, kvd, rounds, work.path());
  return hls && dash ? 0 : 1;
}
