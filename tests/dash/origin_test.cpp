// A stream's playlist or manifest on one origin whose pieces (segments, keys, subtitles,
// a whole-file track) live on another: the captured Cookie, the Authorization of the
// login and the Referer reach only the origin they were given for. nginx serves both
// sides and logs what each request carried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dash/download.h"
#include "hls/download.h"
#include "http/connector.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;

const std::string KEY_HEX = "000102030405060708090a0b0c0d0e0f";
const std::string IV_HEX = "0f0e0d0c0b0a09080706050403020100";

// An AES-128-CBC segment the playlist's key opens.
void write_encrypted(const fs::path& plain, const fs::path& out) {
  test::TempDir dir("kvd-tool");
  ASSERT_EQ(test::run_program({"openssl", "enc", "-aes-128-cbc", "-K", KEY_HEX, "-iv", IV_HEX, "-in", plain.string(),
                               "-out", out.string()},
                              dir / "out"),
            0);
}

std::string key_bytes() {
  std::string out;
  for (std::size_t i = 0; i < KEY_HEX.size(); i += 2) out += static_cast<char>(std::stoi(KEY_HEX.substr(i, 2), nullptr, 16));
  return out;
}

class StreamOrigins : public ::testing::Test {
 protected:
  StreamOrigins()
      : nginx([] {
          test::NginxOptions o;
          o.main.tls = true;
          // A plain request to the TLS port is answered too, so the same host and port on
          // http is a peer that records what it got.
          o.main.directives = "error_page 497 =200 $request_uri;";
          test::NginxServer other_host;
          other_host.host = "127.0.0.2";
          o.extra.push_back(other_host);
          test::NginxServer other_port;
          other_port.tls = true;
          o.extra.push_back(other_port);
          return o;
        }()) {
    http::trust_extra_ca_file(test::TestCa::shared().ca_file().string());
    options.retries = 0;
    options.headers = {{"Cookie", "sid=" + secret},
                       {"Authorization", "Basic " + secret},
                       {"Referer", "https://page.example/" + secret},
                       {"X-Open", "1"}};
  }

  struct Other {
    const char* name;
    std::string base;  // where the pieces live
  };
  std::vector<Other> others() const {
    return {
        {"another host", nginx.extra_url(0, "/")},
        {"the same host on another port", nginx.extra_url(1, "/")},
        {"the same host and port on plain http", "http://127.0.0.1:" + std::to_string(nginx.port()) + "/"},
    };
  }

  // Every request under `folder` was answered: those of the own origin carry the secrets,
  // the others none of them.
  void expect_only_own_origin(const std::string& folder, std::size_t at_least) {
    const std::string own = "https://127.0.0.1:" + std::to_string(nginx.port());
    std::size_t seen = 0, own_seen = 0, other_seen = 0;
    for (const auto& line : nginx.access_log(at_least)) {
      if (!line.target.starts_with(folder)) continue;
      ++seen;
      SCOPED_TRACE(line.origin + line.target);
      EXPECT_EQ(line.status.front(), '2') << line.status;
      if (line.origin == own) {
        ++own_seen;
        EXPECT_EQ(line.cookie, "sid=" + secret);
        EXPECT_EQ(line.authorization, "Basic " + secret);
        EXPECT_EQ(line.referer, "https://page.example/" + secret);
      } else {
        ++other_seen;
        EXPECT_EQ(line.cookie, "-");
        EXPECT_EQ(line.authorization, "-");
        EXPECT_EQ(line.referer, "-");
      }
    }
    EXPECT_GE(seen, at_least);
    EXPECT_GT(own_seen, 0u);
    EXPECT_GT(other_seen, 0u);
  }

  // One case's folder on every block, and where its download goes.
  struct Place {
    std::string folder;  // "/hls0/"
    fs::path root;       // the folder on disk, which every block serves
    std::string away;    // the folder on the other origin
    fs::path dest, subtitles;
  };
  Place place(const std::string& name, const Other& other) {
    Place p;
    p.folder = "/" + name + "/";
    p.root = nginx.root() / name;
    fs::create_directories(p.root);
    p.away = other.base + name + "/";
    p.dest = dir / (name + ".ts");
    p.subtitles = dir / (name + ".en.vtt");
    return p;
  }

  const std::string secret = "Wq4S3cr3ty";
  test::Nginx nginx;
  test::TempDir dir;
  DownloadOptions options;
};

// A master and its media playlist on the own origin; the key, a segment and the
// subtitles (their playlist and its pieces) elsewhere.
TEST_F(StreamOrigins, HlsPiecesElsewhereGetNoSecret) {
  int n = 0;
  for (const Other& other : others()) {
    SCOPED_TRACE(other.name);
    const Place at = place("hls" + std::to_string(n++), other);
    const fs::path& root = at.root;
    test::write_file(dir / "plain0", std::string(1500, 'a'));
    test::write_file(dir / "plain1", std::string(1700, 'b'));
    write_encrypted(dir / "plain0", root / "s0.ts");
    write_encrypted(dir / "plain1", root / "s1.ts");
    test::write_file(root / "key.bin", key_bytes());
    test::write_file(root / "subs.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + at.away +
                                             "sub.vtt\n#EXT-X-ENDLIST\n");
    test::write_file(root / "sub.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhi\n");
    test::write_file(root / "master.m3u8", "#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=s,LANGUAGE=en,URI=\"" + at.away +
                                               "subs.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,SUBTITLES=\"s\"\n"
                                               "media.m3u8\n");
    test::write_file(root / "media.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + at.away +
                                              "key.bin\",IV=0x" + IV_HEX + "\n#EXTINF:2,\ns0.ts\n#EXTINF:2,\n" + at.away +
                                              "s1.ts\n#EXT-X-ENDLIST\n");
    Progress progress;
    auto st = hls::download_hls(nginx.url(at.folder + "master.m3u8"), at.dest, options, progress);
    ASSERT_TRUE(st) << st.error().fmt();
    EXPECT_EQ(test::read_file(at.dest), std::string(1500, 'a') + std::string(1700, 'b'));
    EXPECT_TRUE(fs::exists(at.subtitles));
    // master, media, s0 on the own origin; key, s1, subs, sub.vtt elsewhere.
    expect_only_own_origin(at.folder, 7);
  }
}

// A manifest on the own origin; a whole-file track (sized by a ranged probe, then
// fetched in ranges), a segment list and the subtitles elsewhere.
TEST_F(StreamOrigins, DashPiecesElsewhereGetNoSecret) {
  int n = 0;
  for (const Other& other : others()) {
    SCOPED_TRACE(other.name);
    const Place at = place("dash" + std::to_string(n++), other);
    const fs::path& root = at.root;
    const std::string& away = at.away;
    test::write_file(root / "video.ts", std::string(3000, 'v'));
    test::write_file(root / "a1.ts", std::string(900, 'x'));
    test::write_file(root / "sub.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhi\n");
    test::write_file(root / "index.mpd",
                     "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                     "mediaPresentationDuration=\"PT1S\"><Period>"
                     "<AdaptationSet mimeType=\"video/mp2t\"><Representation id=\"v\" bandwidth=\"1000\">"
                     "<BaseURL>" + away + "video.ts</BaseURL></Representation></AdaptationSet>"
                     "<AdaptationSet mimeType=\"audio/mp2t\"><Representation id=\"a\" bandwidth=\"1000\">"
                     "<SegmentList duration=\"1\"><SegmentURL media=\"" + away + "a1.ts\"/></SegmentList>"
                     "</Representation></AdaptationSet>"
                     "<AdaptationSet mimeType=\"text/vtt\" lang=\"en\"><Representation id=\"t\" bandwidth=\"1\">"
                     "<SegmentList duration=\"1\"><SegmentURL media=\"" + away + "sub.vtt\"/></SegmentList>"
                     "</Representation></AdaptationSet></Period></MPD>\n");
    Progress progress;
    auto st = dash::download_dash(nginx.url(at.folder + "index.mpd"), at.dest, options, progress);
    ASSERT_TRUE(st) << st.error().fmt();
    EXPECT_EQ(test::read_file(at.dest), std::string(3000, 'v'));
    EXPECT_TRUE(fs::exists(at.subtitles));
    // The manifest on the own origin; each track's probe and ranges, and sub.vtt elsewhere.
    expect_only_own_origin(at.folder, 6);
  }
}

}  // namespace
}  // namespace kvd
