// Playlist resolution, subtitle files, the audio rendition's fetch and the
// transport-stream fallback, against our scripted server.
#include <gtest/gtest.h>

#include "base/files.h"
#include "hls/credentials.h"
#include "hls/download.h"
#include "hls/fetch.h"
#include "hls/finish.h"
#include "hls/master.h"
#include "hls/vtt.h"
#include "support/files.h"
#include "support/test_server.h"

namespace kvd::hls {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::TestServer;

// The smallest finished playlist, one segment and an end marker, which is why tests can expect
// `ended` to be true. Its segment address is relative, so the same text yields a different segment
// address depending on where it is served: /a.ts beside /v.m3u8, but /sub/a.ts beside
// /sub/media.m3u8.
const std::string MEDIA = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n";

// Builds a master with a single variant, so the bandwidth has no rival to be compared with. The
// address may be relative, to nest masters on one server, or absolute, to lead to another server.
std::string master_to(const std::string& url, std::uint64_t bw = 1) {
  return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(bw) + "\n" + url + "\n";
}

// Two masters may stand before the media playlist, a third is refused. Each master here points to
// the next lower one, so m2 takes the path m2, m1, media, while m3 would need three masters.
TEST(Resolve, MediaDirectlyAndNestedMasters) {
  TestServer server;
  server.set("/media.m3u8", Reply::ok(MEDIA));
  server.set("/m1.m3u8", Reply::ok(master_to("media.m3u8")));
  server.set("/m2.m3u8", Reply::ok(master_to("m1.m3u8")));
  server.set("/m3.m3u8", Reply::ok(master_to("m2.m3u8")));
  server.set("/moved.m3u8", Reply::redirect(302, "/sub/media.m3u8"));
  server.set("/sub/media.m3u8", Reply::ok(MEDIA));
  DownloadOptions o;

  auto direct = resolve_hls_playlist(server.url("/media.m3u8"), o);
  ASSERT_TRUE(direct);
  // A media playlist given directly is parsed from the first reply; a count of 2 would mean it was
  // fetched again.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(direct->subtitles.empty());
  EXPECT_FALSE(direct->audio);
  EXPECT_TRUE(direct->playlist.ended);

  auto two = resolve_hls_playlist(server.url("/m2.m3u8"), o);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->url, server.url("/media.m3u8"));
  // The chain ends in a valid media playlist, so the error can only come from the depth, not from
  // a bad document.
  EXPECT_EQ(resolve_hls_playlist(server.url("/m3.m3u8"), o).error(), Error::keyed("err.hls_bad", {"master"}));

  // Segments are resolved against the address after redirects.
  auto moved = resolve_hls_playlist(server.url("/moved.m3u8"), o);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->url, server.url("/sub/media.m3u8"));
  EXPECT_EQ(moved->playlist.segments.at(0).url, server.url("/sub/a.ts"));

  // The status code travels as the error's argument, so the failure of the playlist request itself
  // reaches the caller unchanged.
  server.set("/gone.m3u8", Reply::with_status(404));
  EXPECT_EQ(resolve_hls_playlist(server.url("/gone.m3u8"), o).error(), Error::keyed("err.http", {"404"}));
}

TEST(Resolve, SubtitlesAndAudioComeFromTheFirstMasterThatHasThem) {
  TestServer server;
  server.set("/media.m3u8", Reply::ok(MEDIA));
  // This master offers both kinds of rendition, but only its audio may be used: the outer master
  // already has subtitles, so "de" must not replace or join "en".
  server.set("/inner.m3u8",
             Reply::ok("#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,LANGUAGE=de,URI=\"de.m3u8\"\n"
                       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=a,DEFAULT=YES,URI=\"inner-audio.m3u8\"\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=5,AUDIO=\"a\"\nmedia.m3u8\n"));
  // The variant with bandwidth 9 has to win over the one with 5, since only inner.m3u8 leads on to
  // the media playlist; other.m3u8 has no reply set.
  server.set("/outer.m3u8",
             Reply::ok("#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,LANGUAGE=en,URI=\"en.m3u8\"\n"
                       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=a,DEFAULT=YES\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=5\nother.m3u8\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=9,AUDIO=\"a\"\ninner.m3u8\n"));
  DownloadOptions o;
  auto s = resolve_hls_playlist(server.url("/outer.m3u8"), o);
  ASSERT_TRUE(s) << s.error().fmt();
  // The outer master's default audio has no address, so the inner master supplies it.
  ASSERT_EQ(s->subtitles.size(), 1u);
  EXPECT_EQ(s->subtitles[0].tag, "en");
  EXPECT_EQ(s->audio, server.url("/inner-audio.m3u8"));
}

// The master on one server points to a playlist on the other, so a single resolve sends the same
// options to two origins and each server's record shows which headers came along.
TEST(Resolve, CredentialsOnlyForTheOrigin) {
  TestServer origin, cdn;
  cdn.set("/media.m3u8", Reply::ok(MEDIA));
  origin.set("/master.m3u8", Reply::ok(master_to(cdn.url("/media.m3u8"))));
  DownloadOptions o;
  o.headers = {{"Authorization", "Basic x"}, {"Cookie", "a=b"}, {"Referer", "r"}, {"X-Keep", "k"}};
  ASSERT_TRUE(resolve_hls_playlist(origin.url("/master.m3u8"), o));
  auto at_origin = origin.requests().at(0);
  EXPECT_TRUE(at_origin.has_header("authorization"));
  EXPECT_TRUE(at_origin.has_header("cookie"));
  EXPECT_EQ(at_origin.header("referer"), "r");
  auto at_cdn = cdn.requests().at(0);
  // Referer is withheld together with the two credential headers, while a custom header such as
  // X-Keep still goes to the foreign host.
  for (const char* name : {"authorization", "cookie", "referer"}) EXPECT_FALSE(at_cdn.has_header(name)) << name;
  EXPECT_EQ(at_cdn.header("x-keep"), "k");
}

TEST(Subtitles, WrittenOnlyWhenEverySegmentArrived) {
  TestServer origin, other;
  origin.set("/1.vtt", Reply::ok("WEBVTT\n\n00:00.000 --> 00:01.000\na\n"));
  other.set("/2.vtt", Reply::ok("WEBVTT\n\n00:01.000 --> 00:02.000\nb\n"));
  origin.set("/missing.vtt", Reply::with_status(404));
  test::TempDir dir;
  DownloadOptions o;
  o.headers = {{"Cookie", "c"}};
  Progress p;
  const auto media = dir / "movie.mp4";
  // The playlist address passed near the end decides who gets the cookie: the first segment shares
  // its origin, the second does not. The tag goes between the stem and the extension, so movie.mp4
  // gives movie.pt-BR.vtt.
  download_subtitles({origin.url("/1.vtt"), other.url("/2.vtt")}, media, "pt-BR", 0, o, origin.url("/movie.m3u8"), p);
  // Joining keeps one WEBVTT header: the second file's own header is dropped and its cue follows
  // after a blank line.
  EXPECT_EQ(test::read_file(dir / "movie.pt-BR.vtt"),
            "WEBVTT\n\n00:00.000 --> 00:01.000\na\n\n00:01.000 --> 00:02.000\nb\n");
  EXPECT_TRUE(origin.requests().at(0).has_header("cookie"));
  EXPECT_FALSE(other.requests().at(0).has_header("cookie"));

  // The first segment arrives and the second answers 404; a partial subtitle file must not be left
  // behind.
  download_subtitles({origin.url("/1.vtt"), origin.url("/missing.vtt")}, media, "de", 0, o, "", p);
  EXPECT_FALSE(fs::exists(dir / "movie.de.vtt"));
  download_subtitles({}, media, "fr", 0, o, "", p);
  EXPECT_FALSE(fs::exists(dir / "movie.fr.vtt"));
  // A playlist can name any address, so a local file address must not end up copied into a
  // subtitle file.
  download_subtitles({"file:///etc/hostname"}, media, "es", 0, o, "", p);
  EXPECT_FALSE(fs::exists(dir / "movie.es.vtt"));
  // The stop flag stays set in the shared `p`, so this case has to come last. The unchanged
  // request count shows that the flag is heeded before a request goes out, not just before the
  // file is written.
  p.stop = true;
  const auto before = origin.request_count();
  download_subtitles({origin.url("/1.vtt")}, media, "it", 0, o, "", p);
  EXPECT_FALSE(fs::exists(dir / "movie.it.vtt"));
  EXPECT_EQ(origin.request_count(), before);
}

// One row of the audio table. An empty `error` means the whole download succeeds, even where
// `side_file` is false because the audio was left out.
struct AudioCase {
  std::string name;
  std::vector<Reply> audio;  // answers to the audio playlist, the last one repeated
  std::optional<Error> error;
  bool side_file;
};

TEST(DownloadHls, AudioRenditionFetch) {
  // Shortens the pauses between retries, which the 503 rows would otherwise sit through.
  set_retry_pause_unit(std::chrono::milliseconds(1));
  const std::string audio_media =
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\naudio.aac\n#EXT-X-ENDLIST\n";
  const std::string live_audio = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\naudio.aac\n";
  // The rows separate two kinds of trouble. An audio playlist that stays busy fails the whole
  // download, whereas one that arrives but is unusable (no playlist, live, or another master) only
  // costs the side file.
  const std::vector<AudioCase> cases = {
      {"plain", {Reply::ok(audio_media)}, std::nullopt, true},
      {"busy, then there", {Reply::with_status(503), Reply::ok(audio_media)}, std::nullopt, true},
      {"busy for good", {Reply::with_status(503)}, Error::keyed("err.busy", {"503"}), false},
      {"not a playlist", {Reply::ok("hello")}, std::nullopt, false},
      {"live", {Reply::ok(live_audio)}, std::nullopt, false},
      {"a master", {Reply::ok(master_to("x.m3u8"))}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    server.set("/master.m3u8", Reply::ok("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=a,DEFAULT=YES,URI=\"a.m3u8\"\n"
                                         "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n"));
    server.set("/v.m3u8", Reply::ok(MEDIA));
    server.set("/a.ts", Reply::ok("VIDEO"));
    server.set("/audio.aac", Reply::ok("AUDIO"));
    // Queues every answer but the last, which becomes the standing reply: for {503, ok} the 503 is
    // queued and ok is set. Comparing `i + 1` avoids subtracting from an unsigned size, but
    // `back()` below still needs at least one reply per row.
    for (std::size_t i = 0; i + 1 < c.audio.size(); ++i) server.enqueue("/a.m3u8", c.audio[i]);
    server.set("/a.m3u8", c.audio.back());
    test::TempDir dir;
    DownloadOptions o;
    o.retries = 2;
    Progress p;
    auto st = download_hls(server.url("/master.m3u8"), dir / "film.mkv", o, p);
    if (c.error) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), *c.error);
      // The video itself was available, yet no finished film may appear when the audio fetch
      // fails.
      EXPECT_FALSE(fs::exists(dir / "film.mkv"));
      continue;
    }
    ASSERT_TRUE(st) << st.error().fmt();
    EXPECT_EQ(test::read_file(dir / "film.mkv"), "VIDEO");
    EXPECT_EQ(fs::exists(dir / "film.audio.aac"), c.side_file);
    if (c.side_file) {
      EXPECT_EQ(test::read_file(dir / "film.audio.aac"), "AUDIO");
      // 5 bytes of VIDEO plus 5 bytes of AUDIO.
      EXPECT_EQ(p.total.load(), 10u);
      EXPECT_EQ(p.downloaded.load(), 10u);  // the audio run counts on top of the video
    }
    // After success no working file of the video or audio run may remain, also in the rows where
    // the audio was dropped. The error row has left the loop body before this point.
    for (std::string_view suffix : {".part", ".part.hls", ".part.a", ".part.a.hls", ".part.mp4"})
      EXPECT_FALSE(fs::exists(path_with_suffix(dir / "film.mkv", suffix))) << suffix;
  }
}

TEST(DownloadHls, UnconvertibleStreamKeepsItsTransportStream) {
  TestServer server;
  server.set("/v.m3u8", Reply::ok(MEDIA));
  // Filler without the 0x47 sync byte that starts each transport-stream packet, so conversion to
  // MP4 cannot succeed.
  server.set("/a.ts", Reply::ok(std::string(1880, 'x')));  // no transport stream at all
  test::TempDir dir;
  // Occupies the name the fallback would take first, which forces it to choose "show (2).ts"
  // rather than overwrite.
  test::write_file(dir / "show.ts", "someone else's");
  DownloadOptions o;
  Progress p;
  auto st = download_hls(server.url("/v.m3u8"), dir / "show.mp4", o, p);
  ASSERT_TRUE(st) << st.error().fmt();
  // The result lands under another name than the one requested, and the caller learns of it only
  // through the progress object.
  auto final_dest = p.final_dest_copy();
  ASSERT_TRUE(final_dest);
  EXPECT_EQ(fs::path(final_dest->path), dir / "show (2).ts");
  EXPECT_EQ(test::read_file(dir / "show (2).ts"), std::string(1880, 'x'));
  EXPECT_EQ(test::read_file(dir / "show.ts"), "someone else's");
  EXPECT_FALSE(fs::exists(dir / "show.mp4"));
  EXPECT_FALSE(fs::exists(dir / "show.mp4.part.mp4"));
  EXPECT_FALSE(fs::exists(dir / "show.mp4.part"));
}

TEST(DownloadHls, ChecksumFailureKeepsTheFile) {
  TestServer server;
  server.set("/v.m3u8", Reply::ok(MEDIA));
  server.set("/a.ts", Reply::ok("DATA"));
  test::TempDir dir;
  DownloadOptions o;
  // Has the length of a SHA-256 in hex but is not the digest of "DATA", so the download completes
  // and then fails the comparison.
  o.sha256 = std::string(64, '0');
  Progress p;
  auto st = download_hls(server.url("/v.m3u8"), dir / "v.ts", o, p);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().has_key("err.sha"));
  EXPECT_FALSE(fs::exists(dir / "v.ts"));
  // The bytes stay under the working name, so a mismatch neither discards the data nor passes it
  // off as finished.
  EXPECT_EQ(test::read_file(dir / "v.ts.part"), "DATA");
  // With the right digest, a second run over the kept .part file succeeds and puts the data under
  // its final name.
  o.sha256 = test::sha256_hex("DATA");
  ASSERT_TRUE(download_hls(server.url("/v.m3u8"), dir / "v.ts", o, p));
  EXPECT_EQ(test::read_file(dir / "v.ts"), "DATA");
}

}  // namespace
}  // namespace kvd::hls
