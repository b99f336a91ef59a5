// A password in the address never reaches a text or a file: every path below ends in
// an error with "u:SECRET@" in its address, and the texts and the files left behind
// are searched for it. Here because this folder sees every downloader.
#include <gtest/gtest.h>

#include <filesystem>

#include "dash/download.h"
#include "engine/dispatch.h"
#include "engine/probe.h"
#include "ftp/ftp.h"
#include "hls/download.h"
#include "net/fetch.h"
#include "support/files.h"
#include "support/test_server.h"
#include "zipuzak/zip.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

// Runs a table of failing calls (downloads, a remote ZIP listing, address parsing) against a local
// server or a port with no listener, and searches what each leaves for the password. Each entry
// reduces its outcome to a Status, so one loop can check the error's rendered text and raw
// arguments alike. The entries share one server, one temporary folder and one set of options. The
// folder is searched after the loop, because the files it looks into are written by those runs.
constexpr std::string_view SECRET = "SECRET";

// The texts an error shows: rendered, and each argument.
std::vector<std::string> texts_of(const Error& e) {
  // The arguments are searched apart from the rendered text, so a password sitting in an argument
  // is found even if rendering masks or drops it.
  std::vector<std::string> out{e.fmt()};
  for (const auto& a : e.args()) out.push_back(a);
  return out;
}

TEST(AddressSecrets, NoErrorTextOrWorkingFileHoldsThePassword) {
  test::TestServer server;
  const std::string with_secret = "http://u:" + std::string(SECRET) + "@127.0.0.1:" + std::to_string(server.port());
  // 100 bytes exceed the cap of 10 in the first path but fit the 1000 of the proxy path, so there
  // the cap cannot be what fails.
  server.set("/big", test::Reply::ok(std::string(100, 'b')));
  // 3 << 20 is 3145728 bytes, so no single reply cut after 100000 can deliver the whole body.
  server.set("/file.bin", [] {
    test::Reply r = test::Reply::ok(test::Body::pattern(3 << 20, 5));
    r.close_after = 100000;  // every request is cut: the run fails and keeps its resume file
    return r;
  }());
  server.set("/not.zip", test::Reply::ok(std::string(5000, 'z')));
  server.set("/hls/s0.ts", test::Reply::ok(test::Body::pattern(4000, 1)));
  // s0.ts is served and missing.ts is not, so the run has a good segment before the one that
  // fails.
  server.set("/hls/v.m3u8", test::Reply::ok("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\ns0.ts\n"
                                            "#EXTINF:1,\nmissing.ts\n#EXT-X-ENDLIST\n"));
  // Here the password also comes from the playlist's own text, not only from the address the
  // caller passed.
  server.set("/hls/other.m3u8", test::Reply::ok("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                                "ftp://u:" + std::string(SECRET) + "@127.0.0.1/s.ts\n#EXT-X-ENDLIST\n"));
  server.set("/dash/v1.m4s", test::Reply::ok(test::Body::pattern(4000, 2)));
  server.set("/dash/a1.m4s", test::Reply::ok(test::Body::pattern(4000, 3)));
  // The video list is complete and only the second audio segment is absent, so the failure belongs
  // to the audio track.
  server.set("/dash/index.mpd",
             test::Reply::ok("<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                             "mediaPresentationDuration=\"PT2S\"><Period>"
                             "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1000\">"
                             "<SegmentList duration=\"1\"><SegmentURL media=\"v1.m4s\"/></SegmentList>"
                             "</Representation></AdaptationSet>"
                             "<AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\" bandwidth=\"1000\">"
                             "<SegmentList duration=\"1\"><SegmentURL media=\"a1.m4s\"/>"
                             "<SegmentURL media=\"missing.m4s\"/></SegmentList>"
                             "</Representation></AdaptationSet></Period></MPD>\n"));
  const std::string closed = "127.0.0.1:" + std::to_string(test::free_port());
  test::TempDir dir;
  DownloadOptions options;
  options.retries = 0;

  struct Path {
    std::string name;
    std::function<Status()> run;
    // False only skips the check for the mask; the search for the password applies to every path.
    bool shows_address;  // the error text names the address: it must show "u:***@"
  };
  const std::vector<Path> paths = {
      {"body above the cap", [&]() -> Status {
         auto r = http_get_info(with_secret + "/big", options, 10);
         return r ? Status{} : fail(r.error());
       }, true},
      {"segmented transfer", [&]() -> Status {
         // A failed probe would also count as an error here, but then the check for
         // file.bin.part.kvd after the loop would fail.
         auto probe = probe_url(with_secret + "/file.bin", options);
         if (!probe) return fail(probe.error());
         Progress progress;
         return download_dispatch(with_secret + "/file.bin", dir / "file.bin", options, progress, *probe);
       }, false},
      {"HLS segment missing", [&] {
         Progress progress;
         return hls::download_hls(with_secret + "/hls/v.m3u8", dir / "v.mp4", options, progress);
       }, false},
      {"HLS segment on another scheme", [&] {
         Progress progress;
         return hls::download_hls(with_secret + "/hls/other.m3u8", dir / "o.mp4", options, progress);
       }, true},
      {"DASH audio segment missing", [&] {
         Progress progress;
         return dash::download_dash(with_secret + "/dash/index.mpd", dir / "d.mp4", options, progress);
       }, false},
      {"FTP address", [&]() -> Status {
         // 99999999 is above 65535, the highest port number, so the address itself is at fault.
         auto r = parse_ftp_url("ftp://u:" + std::string(SECRET) + "@host:99999999/f");
         return r ? Status{} : fail(r.error());
       }, true},
      {"FTP server away", [&]() -> Status {
         auto r = ftp_download("ftp://u:" + std::string(SECRET) + "@" + closed + "/f", options, 0);
         return r ? Status{} : fail(r.error());
       }, false},
      {"proxy address unusable", [&]() -> Status {
         DownloadOptions through = options;
         // The proxy is set on a copy, since the paths that follow share options and must not go
         // through it.
         through.proxy = "http://u:" + std::string(SECRET) + "@127.0.0.1:99999";
         auto r = http_get_info(with_secret + "/big", through, 1000);
         return r ? Status{} : fail(r.error());
       }, true},
      {"proxy away, FTP through it", [&]() -> Status {
         DownloadOptions through = options;
         // Two passwords are in play here, the proxy's and the FTP server's.
         through.proxy = "socks5://u:" + std::string(SECRET) + "@" + closed;
         auto r = ftp_download("ftp://u:" + std::string(SECRET) + "@127.0.0.1:21/f", through, 0);
         return r ? Status{} : fail(r.error());
       }, false},
      {"ZIP listing", [&]() -> Status {
         auto r = zip::list_remote_zip(with_secret + "/not.zip", options, 5000, true);
         return r ? Status{} : fail(r.error());
       }, false},
      {"ZIP entry", [&] {
         // The entry is made up by hand, as a body of 5000 'z' has no listing to take one from.
         zip::Entry entry;
         entry.name = "e";
         entry.comp_size = entry.size = 10;
         Progress progress;
         return zip::fetch_zip_entry(with_secret + "/not.zip", options, entry, dir / "e", progress);
       }, false},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.name);
    Status st = p.run();
    // This must stop the test, because the lines below read st.error(), which a success does not
    // have.
    ASSERT_FALSE(st) << "every path here ends in an error";
    for (const auto& text : texts_of(st.error())) EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
    if (p.shows_address) {
      EXPECT_NE(st.error().fmt().find("u:***@"), std::string::npos) << st.error().fmt();
    }
  }

  // The runs left their working files for the next attempt; none holds the password.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    // The recursive walk yields folders too, and only regular files can be read and counted.
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(entry.path().string().find(SECRET), std::string::npos);
    EXPECT_EQ(test::read_file(entry.path()).find(SECRET), std::string::npos) << entry.path();
  }
  // These checks keep the search above from passing merely because the runs left nothing to
  // search.
  EXPECT_TRUE(fs::exists(dir / "file.bin.part.kvd"));
  EXPECT_TRUE(fs::exists(dir / "v.mp4.part.hls"));
  EXPECT_TRUE(fs::exists(dir / "d.mp4.part.a.dash"));
  EXPECT_GE(files, 6u);
}

}  // namespace
}  // namespace kvd
