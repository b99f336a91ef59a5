#include "engine/probe.h"

#include <gtest/gtest.h>

#include <map>

#include "dash/engine.h"
#include "engine/dispatch.h"
#include "engine/worker.h"
#include "hls/engine.h"
#include "net/fetch.h"
#include "support/files.h"
#include "support/test_server.h"
#include "zipuzak/zip.h"

namespace kvd {
namespace {

using test::Reply;
using test::TestServer;

HeaderText headers(std::map<std::string, std::string> h) {
  return [h](std::string_view name) -> std::optional<std::string> {
    auto it = h.find(std::string(name));
    if (it == h.end()) return std::nullopt;
    return it->second;
  };
}

TEST(RetryAfter, BusyPauses) {
  struct Case {
    int status;
    std::optional<std::string> value;
    std::optional<std::uint64_t> wait;
  };
  const Case cases[] = {
      {503, "7", 7},         {429, " +30 ", 30},  {503, "0", 1},   {503, "121", 120},
      {503, std::nullopt, 5}, {503, "", 5},       {503, "+", 5},   {503, "-3", 5},
      {503, "1.5", 5},       {503, "Wed, 21 Oct 2015 07:28:00 GMT", 5},
      {503, "99999999999999999999999", 5},        {500, "7", std::nullopt}, {200, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> h;
    if (c.value) h["retry-after"] = *c.value;
    EXPECT_EQ(retry_after(c.status, headers(h)), c.wait) << c.status << " " << c.value.value_or("(none)");
  }
}

TEST(NameFromResponse, DispositionThenAddress) {
  struct Case {
    std::optional<std::string> disposition;
    const char* url;
    const char* name;
  };
  const Case cases[] = {
      {"attachment; filename=\"plain.txt\"; filename*=UTF-8''na%C3%AFve.txt", "http://h/x", "na\xC3\xAFve.txt"},
      {"inline; FILENAME=\"report.pdf\"", "http://h/x", "report.pdf"},
      // A ";" or an escaped quote inside a quoted name is the name's.
      {"attachment; filename=\"a;b.txt\"", "http://h/x", "a;b.txt"},
      {"attachment; filename=\"say \\\"hi\\\"; now.txt\"; size=3", "http://h/x", "say _hi_; now.txt"},
      {"attachment; filename*=UTF-8''a%3Bb.txt; filename=\"x;y.txt\"", "http://h/x", "a;b.txt"},
      {"attachment; filename*=iso-8859-1'en'caf%E9.txt", "http://h/x", "caf\xC3\xA9.txt"},
      {"attachment; filename*=koi8-r''%C1.txt; filename=plain.txt", "http://h/x", "plain.txt"},
      {"attachment; name=\"filename=no.txt\"; filename=yes.txt", "http://h/x", "yes.txt"},
      {"attachment; filename = spaced.txt ;", "http://h/x", "spaced.txt"},
      {std::nullopt, "http://h/dir/file%20name.zip?q=1#frag", "file name.zip"},
      {std::nullopt, "http://h.example", "h.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_from_response(c.disposition, c.url), c.name) << c.url;
  EXPECT_EQ(name_from_response(std::nullopt, "http://h/dir/"), "indirme.bin");
}

TEST(ReadProbeAnswer, SizeAndResumability) {
  struct Case {
    int status;
    std::map<std::string, std::string> h;
    std::optional<std::uint64_t> size;
    bool resumable;
  };
  const Case cases[] = {
      {200, {{"content-length", "5000"}}, 5000, false},
      {206, {{"content-range", "bytes 0-0/1234"}}, 1234, true},
      {206, {{"content-range", "bytes 0-0/*"}}, std::nullopt, false},
      {206, {}, std::nullopt, false},
      {200, {{"content-length", "12x"}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto info = read_probe_answer(c.status, headers(c.h), "http://h/f");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, c.size);
    EXPECT_EQ(info->resumable, c.resumable);
  }
  EXPECT_FALSE(read_probe_answer(404, headers({}), "http://h/f"));
}

TEST(ReadProbeAnswer, ValidatorKeptAsReceived) {
  auto info = read_probe_answer(200, headers({{"last-modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}), "http://h/f");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->etag, "Sun, 06 Nov 1994 08:49:37 GMT");
  auto tagged = read_probe_answer(200, headers({{"etag", "W/\"x\""}, {"last-modified", "x"}}), "http://h/f");
  EXPECT_EQ(tagged->etag, "W/\"x\"");
}

TEST(ContentRange, WhatTakesPartInTheCheck) {
  EXPECT_EQ(parse_content_range("bytes 100-199/5000")->start, 100u);
  EXPECT_EQ(parse_content_range("bytes 100-199/5000")->total, 5000u);
  EXPECT_FALSE(parse_content_range("bytes 100-199/*")->total);
  EXPECT_FALSE(parse_content_range("items 1-2/3"));
  EXPECT_FALSE(parse_content_range("bytes x-2/3"));
  EXPECT_FALSE(parse_content_range("bytes 1-2/3\x80"));
}

TEST(RetryPause, DoublesUpToEightSeconds) {
  EXPECT_EQ(retry_pause(1).count(), 1000);
  EXPECT_EQ(retry_pause(3).count(), 4000);
  EXPECT_EQ(retry_pause(4).count(), 8000);
  EXPECT_EQ(retry_pause(9).count(), 8000);
}

TEST(ProbeUrl, AgainstTheTestServer) {
  TestServer server;
  server.set("/ok.bin", Reply::ok(test::Body::pattern(1234, 1)));
  Reply plain = Reply::ok("hello");
  plain.ranges = false;
  server.set("/plain.txt", plain);
  server.set("/gone", Reply::with_status(404));
  server.set("/empty", Reply::ok(std::string()));
  DownloadOptions o;
  o.retries = 0;

  auto ok = probe_url(server.url("/ok.bin"), o);
  ASSERT_TRUE(ok) << ok.error().fmt();
  EXPECT_EQ(ok->size, 1234u);
  EXPECT_TRUE(ok->resumable);
  EXPECT_EQ(ok->name, "ok.bin");
  EXPECT_EQ(server.requests().back().header("range"), "bytes=0-0");

  auto p = probe_url(server.url("/plain.txt"), o);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size, 5u);
  EXPECT_FALSE(p->resumable);

  EXPECT_EQ(probe_url(server.url("/gone"), o).error(), Error::keyed("err.http", {"404"}));

  // 416 with bytes */0: an empty file, not an error.
  auto e = probe_url(server.url("/empty"), o);
  ASSERT_TRUE(e) << e.error().fmt();
  EXPECT_EQ(e->size, 0u);
  EXPECT_TRUE(e->resumable);
}

TEST(ProbeUrl, BusyAnswersAndRefusedConnections) {
  TestServer server;
  server.set("/busy", Reply::with_status(503).header("Retry-After", "1"));
  DownloadOptions o;
  o.retries = 1;
  auto busy = probe_url(server.url("/busy"), o);
  EXPECT_EQ(busy.error(), Error::keyed("err.busy", {"503"}));
  EXPECT_EQ(server.request_count(), 2u);

  o.retries = 5;
  auto refused = probe_url("http://127.0.0.1:" + std::to_string(test::free_port()) + "/f", o);
  EXPECT_EQ(refused.error(), Error::keyed("err.conn_refused"));
}

// What no retry can mend ends the probe at its first answer, with its own error, never
// as a network failure; a host no name server can answer for is never asked for.
TEST(ProbeUrl, MalformedAnswersAndImpossibleNamesFailAtOnce) {
  TestServer server;
  server.set("/nul", Reply::raw_bytes(std::string("HTTP/1.1 200 OK\r\nX-A: a") + '\0' + "b\r\nContent-Length: 1\r\n\r\nx"));
  server.set("/esc", Reply::raw_bytes("HTTP/1.1 200 OK\r\nX-A: a\x1b[31m\r\nContent-Length: 1\r\n\r\nx"));
  DownloadOptions o;
  o.retries = 5;
  for (std::string path : {"/nul", "/esc"}) {
    SCOPED_TRACE(path);
    const auto before = server.request_count();
    auto r = probe_url(server.url(path), o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().has_key("err.bad_reply")) << r.error().fmt();
    EXPECT_EQ(server.request_count(), before + 1);
  }
  auto long_label = probe_url("http://" + std::string(64, 'a') + ".invalid/f", o);
  ASSERT_FALSE(long_label);
  EXPECT_TRUE(long_label.error().has_key("err.bad_url")) << long_label.error().fmt();
}

// A host no name server can answer for is refused before anything leaves, whatever the
// scheme: the proxy every request would go through never sees a connection for it.
TEST(ProbeUrl, ImpossibleHostsAreBadAddressesForEveryScheme) {
  const std::string label63(63, 'a');
  const std::string too_long = label63 + "." + label63 + "." + label63 + "." + label63 + ".example";
  const std::vector<std::string> hosts = {
      "bad_host!.example", "a..b.example", ".lead.example", std::string(64, 'a') + ".example", too_long,
      "per%20cent.example", "star*.example", "quote\".example",
  };
  DownloadOptions o;
  o.retries = 5;
  for (const char* scheme : {"http", "https", "ftp", "ftps", "ftpes"}) {
    for (const std::string& host : hosts) {
      SCOPED_TRACE(std::string(scheme) + "://" + host);
      TestServer proxy;
      o.proxy = proxy.url();
      auto r = probe_url(std::string(scheme) + "://" + host + "/f.bin", o);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().has_key("err.bad_url")) << r.error().fmt();
      EXPECT_EQ(proxy.connection_count(), 0u);
    }
    // A name that can be valid goes out: the proxy is asked for it (once: its answer is no file).
    TestServer proxy;
    DownloadOptions once = o;
    once.retries = 0;
    once.proxy = proxy.url();
    EXPECT_FALSE(probe_url(std::string(scheme) + "://good-host_1.example./f.bin", once));
    EXPECT_EQ(proxy.connection_count(), 1u) << scheme;
  }
}

// Choosing a proxy by PAC script is a request of its own: a host no name server can
// answer for is refused before it, on every road that fetches, so the script's server
// never hears of it. A host that can be valid gets its script.
TEST(ProbeUrl, ImpossibleHostsCostNoPacScriptOnAnyRoad) {
  using Outcome = std::optional<Error>;
  auto error_of = [](const auto& r) -> Outcome {
    if (r) return std::nullopt;
    return r.error();
  };
  struct Road {
    const char* name;
    const char* tag;  // in the host name a valid address is asked for
    std::vector<const char*> schemes;
    std::function<Outcome(const std::string& url, const DownloadOptions& o)> run;
  };
  test::TempDir dir;
  const std::vector<Road> roads = {
      {"probe", "p", {"http", "https", "ftp", "ftps", "ftpes"},
       [&](const std::string& url, const DownloadOptions& o) { return error_of(probe_url(url, o)); }},
      {"download", "d", {"http", "https", "ftp", "ftpes"},
       [&](const std::string& url, const DownloadOptions& o) {
         ProbeInfo info;
         info.size = 4096;
         info.resumable = true;
         Progress progress;
         return error_of(download_dispatch(url, dir / "f.bin", o, progress, info));
       }},
      {"whole body", "w", {"http", "https"},
       [&](const std::string& url, const DownloadOptions& o) { return error_of(http_get_bytes(url, o)); }},
      {"body and type", "t", {"http", "https"},
       [&](const std::string& url, const DownloadOptions& o) { return error_of(http_get_info(url, o, 1 << 20)); }},
      {"post", "s", {"http", "https"},
       [&](const std::string& url, const DownloadOptions& o) { return error_of(http_post_json(url, "{}", o)); }},
      {"remote ZIP", "z", {"http", "https"},
       [&](const std::string& url, const DownloadOptions& o) {
         return error_of(zip::list_remote_zip(url, o, 4096, true));
       }},
  };
  const std::vector<std::string> impossible = {"bad_host!.example", "a..b.example", std::string(64, 'a') + ".example"};
  TestServer proxy;
  for (const Road& road : roads) {
    for (const char* scheme : road.schemes) {
      for (const std::string& host : impossible) {
        SCOPED_TRACE(std::string(road.name) + ", " + scheme + "://" + host);
        TestServer pac;
        pac.set("/proxy.pac", Reply::ok("function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:" +
                                        std::to_string(proxy.port()) + "'; }"));
        DownloadOptions o;
        o.retries = 0;
        o.pac_url = pac.url("/proxy.pac");
        auto e = road.run(std::string(scheme) + "://" + host + "/f.zip", o);
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->has_key("err.bad_url")) << e->fmt();
        EXPECT_EQ(pac.request_count(), 0u);
      }
      // Answers are kept per host: a name of its own gets the script asked for (by each of
      // the range workers that ask at once).
      TestServer pac, good_proxy;
      pac.set("/proxy.pac", Reply::ok("function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:" +
                                      std::to_string(good_proxy.port()) + "'; }"));
      DownloadOptions o;
      o.retries = 0;
      o.pac_url = pac.url("/proxy.pac");
      const std::string good = std::string(scheme) + "://good-" + road.tag + "-" + scheme + ".invalid/f.zip";
      road.run(good, o);
      EXPECT_GE(pac.request_count(), 1u) << good;
      EXPECT_GE(good_proxy.connection_count(), 1u) << good;
    }
  }
  EXPECT_EQ(proxy.connection_count(), 0u);
}

TEST(ProbeUrl, StreamsAndFtpEndWithAKeyedError) {
  hls::register_engine();
  dash::register_engine();
  TestServer server;
  server.set("/index.m3u8", Reply::ok("#EXTM3U\n"));
  server.set("/vod.m3u8", Reply::ok("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n"));
  server.set("/live.m3u8", Reply::ok("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n"));
  server.set("/drm.m3u8", Reply::ok("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=k\na.ts\n"));
  server.set("/big.M3U8", Reply::ok(test::Body::pattern(16777216, 1)));
  server.set("/m.mpd", Reply::ok("<MPD/>"));
  DownloadOptions o;
  o.retries = 0;
  // A text that is no usable playlist is probed as an ordinary file.
  auto not_hls = probe_url(server.url("/index.m3u8"), o);
  ASSERT_TRUE(not_hls);
  EXPECT_FALSE(not_hls->is_hls);
  auto vod = probe_url(server.url("/vod.m3u8"), o);
  ASSERT_TRUE(vod);
  EXPECT_TRUE(vod->is_hls);
  EXPECT_FALSE(vod->live);
  EXPECT_FALSE(vod->size);
  auto live = probe_url(server.url("/live.m3u8"), o);
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->live);
  EXPECT_EQ(probe_url(server.url("/drm.m3u8"), o).error(), Error::keyed("err.hls_crypto", {"SAMPLE-AES"}));
  // A master playlist makes the address a stream: what fails below it is the probe's error.
  server.set("/gone.m3u8", Reply::ok("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmissing.m3u8\n"));
  server.set("/junk.m3u8", Reply::ok("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nindex.m3u8\n"));
  EXPECT_EQ(probe_url(server.url("/gone.m3u8"), o).error(), Error::keyed("err.http", {"404"}));
  auto junk = probe_url(server.url("/junk.m3u8"), o);
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().has_key("err.hls_bad")) << junk.error().fmt();
  // An unusable manifest is probed as an ordinary file too.
  auto not_dash = probe_url(server.url("/m.mpd"), o);
  ASSERT_TRUE(not_dash);
  EXPECT_FALSE(not_dash->is_dash);
  // Large: never a playlist, whatever its name.
  auto big = probe_url(server.url("/big.M3U8"), o);
  ASSERT_TRUE(big);
  EXPECT_FALSE(big->is_hls);
  // FTP goes to the FTP client: nobody listens here.
  auto ftp = probe_url("FTP://user:secret@127.0.0.1:" + std::to_string(test::free_port()) + "/f", o);
  ASSERT_FALSE(ftp);
  EXPECT_TRUE(ftp.error().has_key("err.conn_refused")) << ftp.error().fmt();
  EXPECT_EQ(ftp.error().fmt().find("secret"), std::string::npos) << ftp.error().fmt();
}

}  // namespace
}  // namespace kvd
