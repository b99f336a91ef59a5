// A response head that cannot be read as HTTP ends the job at its first answer, on
// every road a download fetches by: the probe (a master playlist's variant included),
// the range workers, the single stream, HLS segments, keys and init sections, DASH
// segments, init sections and whole files, and the probes of mirrors. Asking again
// only gets the same head after a pause.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "dash/engine.h"
#include "engine/dispatch.h"
#include "engine/probe.h"
#include "hls/engine.h"
#include "support/files.h"
#include "support/test_server.h"

namespace kvd {
namespace {

using test::Body;
using test::RecordedRequest;
using test::Reply;
using test::TempDir;
using test::TestServer;

constexpr std::uint64_t SIZE = 1048576 + 4321;

// A head whose status line reads well, with one byte no HTTP head may hold.
struct BadHead {
  const char* name;
  std::string bytes;
};

std::vector<BadHead> bad_heads() {
  const std::string status = "HTTP/1.1 206 Partial Content";
  const std::string rest = "Content-Range: bytes 0-0/" + std::to_string(SIZE) + "\r\nContent-Length: 1\r\n\r\nx";
  return {
      {"NUL", status + "\r\nX-A: a" + std::string(1, '\0') + "b\r\n" + rest},
      {"ESC", status + "\r\nX-A: a\x1b[31m\r\n" + rest},
      {"DEL", status + "\r\nX-A: a\x7f" + "b\r\n" + rest},
      {"bare CR", status + "\r\nX-A: a\rX-B: b\r\n" + rest},
      {"bare LF", status + "\r\nX-A: a\nX-B: b\r\n" + rest},
  };
}

bool is_probe(const RecordedRequest& r) { return r.header("range") == "bytes=0-0"; }

struct Road {
  const char* name;
  std::size_t connections;
  // Sets the server's answers; the bad head goes to every request of `bad_path`.
  std::function<void(TestServer&, const std::string& head)> serve;
  std::string address;  // path of the download's address
  std::string bad_path;
  bool succeeds = false;  // a mirror that fails leaves the main address to finish
};

std::vector<Road> roads(const Body& body) {
  auto file = [body](bool ranges) {
    return [body, ranges](TestServer& s, const std::string& head) {
      s.set_handler([body, ranges, head](const RecordedRequest& r) {
        if (r.target != "/f.bin") return Reply::with_status(404);
        if (is_probe(r)) {
          Reply ok = Reply::ok(body);
          ok.ranges = ranges;
          return ok;
        }
        return Reply::raw_bytes(head);
      });
    };
  };
  const std::string segments = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n#EXTINF:2,\ns1.ts\n"
                               "#EXTINF:2,\ns2.ts\n#EXT-X-ENDLIST\n";
  const std::string keyed = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n"
                            "#EXTINF:2,\ns0.ts\n#EXTINF:2,\ns1.ts\n#EXT-X-ENDLIST\n";
  const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nv.m3u8\n";
  const std::string mapped = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"init.mp4\"\n"
                             "#EXTINF:2,\ns0.m4s\n#EXTINF:2,\ns1.m4s\n#EXT-X-ENDLIST\n";
  auto manifest = [](const std::string& representation) {
    return "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
           "mediaPresentationDuration=\"PT4S\"><Period><AdaptationSet mimeType=\"video/mp4\">"
           "<Representation id=\"v\" bandwidth=\"1000\">" +
           representation + "</Representation></AdaptationSet></Period></MPD>";
  };
  const std::string mpd = manifest(
      "<SegmentList duration=\"2\"><SegmentURL media=\"d0.m4s\"/><SegmentURL media=\"d1.m4s\"/></SegmentList>");
  const std::string mpd_init = manifest(
      "<SegmentList duration=\"2\"><Initialization sourceURL=\"init.mp4\"/><SegmentURL media=\"d0.m4s\"/>"
      "<SegmentURL media=\"d1.m4s\"/></SegmentList>");
  const std::string mpd_whole = manifest("<BaseURL>whole.mp4</BaseURL>");
  auto stream = [](std::string name, std::string text, std::string bad) {
    return [name, text, bad](TestServer& s, const std::string& head) {
      s.set(name, Reply::ok(text));
      s.set(bad, Reply::raw_bytes(head));
      s.set_handler([](const RecordedRequest&) { return Reply::ok(std::string(32, 's')); });
    };
  };
  return {
      {"range workers", 4, file(true), "/f.bin", "/f.bin"},
      {"one range worker", 1, file(true), "/f.bin", "/f.bin"},
      {"single stream", 4, file(false), "/f.bin", "/f.bin"},
      {"HLS segments", 4, stream("/v.m3u8", segments, "/s1.ts"), "/v.m3u8", "/s1.ts"},
      // One worker: two that miss the key at once both ask for it.
      {"HLS key", 1, stream("/k.m3u8", keyed, "/k.bin"), "/k.m3u8", "/k.bin"},
      // The probe reads the master and its variant: the variant's answer is the job's.
      {"HLS variant", 4, stream("/master.m3u8", master, "/v.m3u8"), "/master.m3u8", "/v.m3u8"},
      {"HLS init section", 1, stream("/i.m3u8", mapped, "/init.mp4"), "/i.m3u8", "/init.mp4"},
      {"DASH segments", 4, stream("/m.mpd", mpd, "/d1.m4s"), "/m.mpd", "/d1.m4s"},
      {"DASH init section", 1, stream("/i.mpd", mpd_init, "/init.mp4"), "/i.mpd", "/init.mp4"},
      // Its size asked first, then the file itself.
      {"DASH whole file", 2, stream("/w.mpd", mpd_whole, "/whole.mp4"), "/w.mpd", "/whole.mp4"},
      {"mirror probe", 4,
       [body](TestServer& s, const std::string& head) {
         s.set("/f.bin", Reply::ok(body));
         s.set("/mirror.bin", Reply::raw_bytes(head));
       },
       "/f.bin", "/mirror.bin", true},
  };
}

TEST(BadReply, EndsTheJobAtItsFirstAnswerOnEveryRoad) {
  hls::register_engine();
  dash::register_engine();
  const Body body = Body::pattern(SIZE, 3);
  for (const Road& road : roads(body)) {
    for (const BadHead& head : bad_heads()) {
      SCOPED_TRACE(std::string(road.name) + ", " + head.name);
      TestServer server;
      road.serve(server, head.bytes);
      DownloadOptions o;
      o.connections = road.connections;
      o.retries = 3;
      if (road.succeeds) o.mirrors = {server.url("/mirror.bin")};
      TempDir dir;
      const std::string url = server.url(road.address);
      Progress progress;
      auto probe = probe_url(url, o);
      Status result = probe ? download_dispatch(url, dir / "out.bin", o, progress, *probe) : fail(probe.error());
      if (road.succeeds) {
        EXPECT_TRUE(result) << result.error().fmt();
      } else {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().has_key("err.bad_reply")) << result.error().fmt();
      }
      // No retry: each bad answer was asked for once, by at most one request per connection.
      std::multiset<std::string> asked;
      for (const auto& r : server.requests())
        if (r.target == road.bad_path && !(road.bad_path == road.address && is_probe(r)))
          asked.insert(r.header("range").value_or("whole"));
      EXPECT_GE(asked.size(), 1u);
      EXPECT_LE(asked.size(), road.connections);
      for (const auto& range : asked) EXPECT_EQ(asked.count(range), 1u) << range;
    }
  }
}

}  // namespace
}  // namespace kvd
