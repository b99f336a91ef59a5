/*
 * Checks how the text of a master playlist becomes choices: the subtitle tracks, the audio
 * rendition and the variant to take, and which addresses count as HTTP. Subtitles go through two
 * steps, parse_media_tag for tracks with resolved addresses and then choose_subtitles to order,
 * deduplicate and limit them. The audio lookup reads the text itself and goes from a variant's
 * address to its AUDIO group. Inputs are strings built in place, with no server involved.
 */
#include "hls/master.h"

#include <gtest/gtest.h>

#include "hls/credentials.h"

namespace kvd::hls {
namespace {

constexpr std::string_view BASE = "http://m.example/v/master.m3u8";

std::string media_line(const std::string& attrs) { return "#EXT-X-MEDIA:" + attrs + "\n"; }

// Tracks marked DEFAULT=YES come first, and otherwise the playlist's order holds. Of the two
// tracks tagged en the later one wins because it is a default, so the result is de, en-default,
// fr.
TEST(Subtitles, DefaultsFirstOnePerTagAtMostTwelve) {
  std::string master = "#EXTM3U\n";
  master += media_line("TYPE=SUBTITLES,GROUP-ID=s,LANGUAGE=en,NAME=English,URI=\"en.m3u8\"");
  master += media_line("TYPE=SUBTITLES,GROUP-ID=s,LANGUAGE=de,DEFAULT=YES,URI=\"de.m3u8\"");
  master += media_line("TYPE=SUBTITLES,GROUP-ID=s,LANGUAGE=en,DEFAULT=YES,URI=\"en-default.m3u8\"");
  master += media_line("TYPE=SUBTITLES,GROUP-ID=s,LANGUAGE=fr,URI=\"fr.m3u8\"");
  // skipped: wrong type, case of the type, missing, empty or too long URI
  master += media_line("TYPE=AUDIO,GROUP-ID=a,LANGUAGE=xx,URI=\"a.m3u8\"");
  master += media_line("TYPE=subtitles,LANGUAGE=yy,URI=\"y.m3u8\"");
  master += media_line("TYPE=SUBTITLES,LANGUAGE=zz");
  master += media_line("TYPE=SUBTITLES,LANGUAGE=zz,URI=\"\"");
  master += media_line("TYPE=SUBTITLES,LANGUAGE=zz,URI=\"" + std::string(8193, 'u') + "\"");
  // The tag name merely begins like EXT-X-MEDIA, so a plain prefix test would let it in.
  master += "#EXT-X-MEDIA-X:TYPE=SUBTITLES,LANGUAGE=qq,URI=q.m3u8\n";
  auto chosen = choose_subtitles(parse_media_tag(master, BASE));
  std::vector<SubtitleTrack> expected = {{"de", "http://m.example/v/de.m3u8"},
                                         {"en", "http://m.example/v/en-default.m3u8"},
                                         {"fr", "http://m.example/v/fr.m3u8"}};
  EXPECT_EQ(chosen, expected);

  std::string many = "#EXTM3U\n";
  // Fourteen distinct tags and no default: l0 to l11 stay, l12 and l13 fall off the end.
  for (int i = 0; i < 14; ++i) many += media_line("TYPE=SUBTITLES,LANGUAGE=l" + std::to_string(i) + ",URI=s.m3u8");
  auto twelve = choose_subtitles(parse_media_tag(many, BASE));
  ASSERT_EQ(twelve.size(), 12u);
  EXPECT_EQ(twelve.back().tag, "l11");
}

// An empty LANGUAGE still counts as given and yields an empty tag; NAME steps in when LANGUAGE is
// absent.
TEST(Subtitles, TagComesFromLanguageThenName) {
  auto tracks = parse_media_tag(media_line("TYPE=SUBTITLES,LANGUAGE=\"\",NAME=Eng,URI=a") +
                                    media_line("TYPE=SUBTITLES,NAME=Eng,URI=b") + media_line("TYPE=SUBTITLES,URI=c") +
                                    media_line("TYPE=SUBTITLES,URI=d"),
                                BASE);
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[0].second.tag, "");
  EXPECT_EQ(tracks[1].second.tag, "Eng");
  EXPECT_EQ(tracks[2].second.tag, "");
  // the empty tag counts once
  EXPECT_EQ(choose_subtitles(tracks).size(), 2u);
}

// Renditions whose addresses would pass the bound together are skipped.
TEST(Subtitles, AddressesOfAllRenditionsAreBounded) {
  const std::string long_base = "https://h/" + std::string(4000, 'p') + "/master.m3u8";
  std::string master = "#EXTM3U\n";
  for (int i = 0; i < 20000; ++i) master += media_line("TYPE=SUBTITLES,LANGUAGE=\"l" + std::to_string(i) + "\",URI=\"s\"");
  auto tracks = parse_media_tag(master, long_base);
  ASSERT_FALSE(tracks.empty());
  std::size_t bytes = 0;
  for (const auto& t : tracks) bytes += t.second.uri.size();
  EXPECT_LE(bytes, MAX_ADDRESS_BYTES);
  // The addresses are equally long, so the division gives exactly how many fit, and stopping too
  // early fails here as well.
  EXPECT_EQ(tracks.size(), MAX_ADDRESS_BYTES / tracks.front().second.uri.size());
  // At 20 bytes an address the same tags come to 400000 bytes and none is dropped: the bound is on
  // bytes, not on tracks.
  EXPECT_EQ(parse_media_tag(master, BASE).size(), 20000u);
}

TEST(AudioRendition, Choice) {
  const std::string variants =
      "#EXT-X-STREAM-INF:BANDWIDTH=100,AUDIO=\"aud\"\nlow.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=900,AUDIO=\"aud\"\nhigh.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=50\nnoaudio.m3u8\n";
  struct Case {
    std::string name;
    std::string media;
    std::string variant;
    // Empty when there is no separate audio to fetch. A default without a URI gives this too, even
    // if another rendition of the group has one: in HLS it means the sound is inside the variant
    // itself.
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"first default wins",
       media_line("TYPE=AUDIO,GROUP-ID=aud,AUTOSELECT=YES,URI=auto.m3u8") +
           media_line("TYPE=AUDIO,GROUP-ID=aud,DEFAULT=YES,URI=d1.m3u8") +
           media_line("TYPE=AUDIO,GROUP-ID=aud,DEFAULT=YES,URI=d2.m3u8"),
       "high.m3u8", "http://m.example/v/d1.m3u8"},
      {"default without URI gives none",
       media_line("TYPE=AUDIO,GROUP-ID=aud,DEFAULT=YES") + media_line("TYPE=AUDIO,GROUP-ID=aud,URI=other.m3u8"),
       "high.m3u8", std::nullopt},
      {"autoselect over plain",
       media_line("TYPE=AUDIO,GROUP-ID=aud,URI=plain.m3u8") +
           media_line("TYPE=AUDIO,GROUP-ID=aud,AUTOSELECT=YES,URI=auto.m3u8"),
       "low.m3u8", "http://m.example/v/auto.m3u8"},
      {"other group and lower-case type never",
       media_line("TYPE=AUDIO,GROUP-ID=other,DEFAULT=YES,URI=o.m3u8") +
           media_line("TYPE=audio,GROUP-ID=aud,DEFAULT=YES,URI=l.m3u8"),
       "high.m3u8", std::nullopt},
      {"variant without AUDIO", media_line("TYPE=AUDIO,GROUP-ID=aud,DEFAULT=YES,URI=d.m3u8"), "noaudio.m3u8",
       std::nullopt},
      {"variant not in the text", media_line("TYPE=AUDIO,GROUP-ID=aud,DEFAULT=YES,URI=d.m3u8"), "gone.m3u8",
       std::nullopt},
  };
  for (const auto& c : cases) {
    std::string master = "#EXTM3U\n" + c.media + variants;
    // The variant is passed as a full address while the text names it relatively, so the lookup
    // has to resolve against BASE before it compares.
    EXPECT_EQ(find_audio_rendition(master, BASE, "http://m.example/v/" + c.variant), c.expected) << c.name;
  }
}

TEST(ChooseVariant, HighestBandwidthLaterOnTies) {
  // The result is an index: 9 stands at positions 1 and 2, and the later one is taken.
  EXPECT_EQ(choose_variant({{5, "a"}, {9, "b"}, {9, "c"}, {1, "d"}}), 2u);
  EXPECT_EQ(choose_variant({{0, "a"}}), 0u);
}

TEST(IsHttpUrl, OnlyHttpAndHttpsAddressesAreFetched) {
  EXPECT_TRUE(is_http_url("HTTP://x/y"));
  EXPECT_TRUE(is_http_url("https://x"));
  EXPECT_FALSE(is_http_url("file:///etc/passwd"));
  EXPECT_FALSE(is_http_url("ftp://x/k"));
  EXPECT_FALSE(is_http_url("data:text/plain,abc"));
}

}  // namespace
}  // namespace kvd::hls
