/*
 * Feeds short literal playlists to the HLS parser and compares what comes back: segments, keys,
 * ranges, durations, variants or an error. Two helpers split the outcomes, one unwrapping a media
 * playlist and the other an error, and each records a failure when it gets the opposite. They
 * share one base address; the tests that need a variant list or a very long base call the parser
 * directly. The routines for attribute lists, byte ranges and white space are then checked on
 * their own with tables of inputs and expected results.
 */
#include "hls/playlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvd::hls {
namespace {

// The query and the fragment are there for resolution to drop: a relative name must replace
// everything after the last slash of the path, so seg0.ts ends up under /a/b/ with no q=1 or f
// left over.
constexpr std::string_view BASE = "https://h/a/b/c.m3u8?q=1#f";

// A gtest ASSERT needs a function returning void, so this one records a failure and hands back an
// empty playlist. The caller runs on with zero segments; where it asserts the count first, the
// test ends before it indexes an empty vector.
MediaPlaylist media_of(std::string_view text, std::string_view base = BASE) {
  auto parsed = parse_media_playlist(text, base);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().fmt());
  if (!parsed || !std::holds_alternative<MediaPlaylist>(*parsed)) {
    ADD_FAILURE() << "not a media playlist";
    return {};
  }
  return std::get<MediaPlaylist>(*parsed);
}

// The counterpart of media_of for texts that must be refused. If one parses after all, the failure
// is already recorded and the returned error only lets the caller carry on with its next case.
Error error_of(std::string_view text) {
  auto parsed = parse_media_playlist(text, BASE);
  if (parsed) {
    ADD_FAILURE() << "parsed:\n" << text;
    return Error::cancelled();
  }
  return parsed.error();
}

TEST(ParseMediaPlaylist, ReadsSegmentsKeysMapAndEnd) {
  auto m = media_of(
      "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:100\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.bin\",IV=0x0102\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
      "#EXTINF:4.5,title, with comma\nseg0.ts\n"
      "#EXTINF:4.5\n/abs/seg1.ts\n"
      "#EXT-X-KEY:METHOD=NONE\n"
      "http://other.example/seg2.ts\n"
      "#EXT-X-ENDLIST\n");
  ASSERT_EQ(m.segments.size(), 3u);
  EXPECT_EQ(m.segments[0].url, "https://h/a/b/seg0.ts");
  EXPECT_EQ(m.segments[1].url, "https://h/abs/seg1.ts");
  EXPECT_EQ(m.segments[2].url, "http://other.example/seg2.ts");
  EXPECT_EQ(m.segments[0].sequence, 100u);
  EXPECT_EQ(m.segments[2].sequence, 102u);
  // The third segment has no EXTINF of its own and adds nothing, so the sum is 4.5 + 4.5. The
  // comma inside the first title must not disturb the number before it.
  EXPECT_DOUBLE_EQ(m.duration, 9.0);
  EXPECT_TRUE(m.ended);
  ASSERT_TRUE(m.segments[0].key);
  // These are shared pointers, so equality compares addresses: two keys built separately with the
  // same content would fail here.
  EXPECT_EQ(m.segments[0].key, m.segments[1].key);  // one shared key per line
  EXPECT_EQ(m.segments[0].key->uri, "https://h/a/b/k1.bin");
  Iv iv{};
  // A vector with fewer than 32 digits is filled with zeros on the left, so 0x0102 lands in the
  // last two of the 16 bytes.
  iv[14] = 1;
  iv[15] = 2;
  EXPECT_EQ(m.segments[0].key->iv, iv);
  EXPECT_FALSE(m.segments[2].key);
  ASSERT_TRUE(m.map);
  EXPECT_EQ(m.map->url, "https://h/a/b/init.mp4");
  // The tag gives length@offset while ByteRange holds first and last byte, both inclusive: 720@0
  // becomes 0 to 0 + 720 - 1 = 719.
  EXPECT_EQ(m.map->range, (ByteRange{0, 719}));
  // The map uses up no sequence number: it carries 100, the same as the first segment, along with
  // the key in force where its line stands.
  EXPECT_EQ(m.map->sequence, 100u);
  EXPECT_EQ(m.map->key, m.segments[0].key);
}

TEST(ParseMediaPlaylist, HeaderAndLineEndingsDoNotChangeTheResult) {
  const std::string plain = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n";
  std::string crlf;
  for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // In order: unchanged, CRLF, one byte-order mark, two marks followed by blank space, leading
  // white space alone, and indented lines whose last address has no newline after it. That last
  // one fails if a line is only handled once its line end is seen.
  const std::vector<std::string> variants = {
      plain, crlf, "\xEF\xBB\xBF" + plain, "\xEF\xBB\xBF\xEF\xBB\xBF \n\n" + plain, "\n\t  " + plain,
      "#EXTM3U\n  #EXT-X-TARGETDURATION:2  \n\n#EXTINF:2,\n  a.ts\t\n#EXTINF:2,\nb.ts"};
  for (const auto& text : variants) {
    auto m = media_of(text);
    ASSERT_EQ(m.segments.size(), 2u) << text;
    EXPECT_EQ(m.segments[0].url, "https://h/a/b/a.ts");
    EXPECT_EQ(m.segments[1].url, "https://h/a/b/b.ts");
    EXPECT_DOUBLE_EQ(m.duration, 4.0);
    EXPECT_FALSE(m.ended);
  }
}

TEST(ParseMediaPlaylist, Failures) {
  struct Case {
    std::string text;
    Error error;
  };
  auto bad = [](const char* what) { return Error::keyed("err.hls_bad", {what}); };
  const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  // The error argument names the part that was refused, and "0" means that no segment was found.
  // The first case shows that a correct first line is not enough: with no target duration the text
  // gets the same error as one with a wrong header. For the range 18446744073709551615@2 the last
  // byte would be 2 + (2^64 - 1) - 1 = 2^64, one more than 64 bits hold. Attribute names may be in
  // lower case, but the method value may not, so aes-128 is refused as an unknown method.
  const std::vector<Case> cases = {
      {"#EXTM3U\n#EXTINF:2,\na.ts\n", bad("#EXTM3U")},
      {"#EXTM3u\n#EXT-X-TARGETDURATION:2\na.ts\n", bad("#EXTM3U")},
      {"x#EXTM3U\n#EXT-X-TARGETDURATION:2\na.ts\n", bad("#EXTM3U")},
      {"", bad("#EXTM3U")},
      {head, bad("0")},
      {head + "#EXT-X-ENDLIST\n", bad("0")},
      {head + std::string(8193, 'a') + "\n", bad("URI")},
      {head + "#EXT-X-KEY:METHOD=AES-128\na.ts\n", bad("KEY")},
      {head + "#EXT-X-KEY:METHOD=AES-128,URI=\"" + std::string(8193, 'k') + "\"\na.ts\n", bad("KEY")},
      {head + "#EXT-X-MAP\na.ts\n", bad("MAP")},
      {head + "#EXT-X-MAP:BYTERANGE=10\na.ts\n", bad("MAP")},
      {head + "#EXT-X-BYTERANGE:0\na.ts\n", bad("BYTERANGE")},
      {head + "#EXT-X-BYTERANGE:10@x\na.ts\n", bad("BYTERANGE")},
      {head + "#EXT-X-BYTERANGE:18446744073709551615@2\na.ts\n", bad("BYTERANGE")},
      // valid at 0, but the next offset of the same address makes it overflow
      {head + "#EXT-X-BYTERANGE:18446744073709551615@0\na.ts\n#EXT-X-BYTERANGE:2\na.ts\n", bad("BYTERANGE")},
      {head + "#EXT-X-KEY:METHOD=aes-128,URI=k\na.ts\n", Error::keyed("err.hls_crypto", {"aes-128"})},
      {head + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=k\na.ts\n", Error::keyed("err.hls_crypto", {"SAMPLE-AES"})},
  };
  // The text is cut to 120 characters in the message because some cases carry more than 8000
  // filler characters.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text.substr(0, 120);
}

TEST(ParseMediaPlaylist, SegmentLimit) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  text.reserve(MAX_SEGMENTS * 3 + 100);
  // The limit is inclusive: exactly MAX_SEGMENTS addresses must parse, and the single one appended
  // afterwards must turn the same text into an error.
  for (std::size_t i = 0; i < MAX_SEGMENTS; ++i) text += "s\n";
  EXPECT_EQ(media_of(text).segments.size(), MAX_SEGMENTS);
  text += "s\n";
  EXPECT_EQ(error_of(text), Error::keyed("err.hls_bad", {"200000+"}));
}

// Every kept address is made absolute: a redirect to a very long address must
// not turn short lines into gigabytes, neither as segments nor as variants.
TEST(ParseMediaPlaylist, AddressesOfAllLinesAreBounded) {
  // Each one-letter name resolves to 10 + 4000 + 2 = 4012 characters, which is below the length
  // refused for a single address in the Failures test. Only the total, about 80 million characters
  // over 20000 lines, can trigger the error.
  const std::string long_base = "https://h/" + std::string(4000, 'p') + "/i.m3u8";
  std::string segments = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  std::string variants = "#EXTM3U\n";
  for (int i = 0; i < 20000; ++i) {
    segments += "#EXTINF:1,\ns\n";
    variants += "#EXT-X-STREAM-INF:BANDWIDTH=1\nv\n";
  }
  for (const std::string& text : {segments, variants}) {
    auto parsed = parse_media_playlist(text, long_base);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), Error::keyed("err.hls_bad", {"URI"}));
    // The same text with the short base comes to 15 characters per address, which proves that the
    // resolved length is what counts and not the number of lines.
    EXPECT_TRUE(parse_media_playlist(text, BASE)) << "short addresses are fine";
  }
}

TEST(ParseMediaPlaylist, SequenceNumbers) {
  // A number that can't be read is no error; counting simply starts at 0. That covers an empty
  // value, a lone plus, a negative number and 2^64, which is one too large. A leading plus and
  // surrounding spaces are accepted.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 0}, {"#EXT-X-MEDIA-SEQUENCE:100\n", 100}, {"#EXT-X-MEDIA-SEQUENCE:+7\n", 7},
      {"#EXT-X-MEDIA-SEQUENCE:abc\n", 0}, {"#EXT-X-MEDIA-SEQUENCE:\n", 0}, {"#EXT-X-MEDIA-SEQUENCE:+\n", 0},
      {"#EXT-X-MEDIA-SEQUENCE:-3\n", 0}, {"#EXT-X-MEDIA-SEQUENCE:18446744073709551616\n", 0},
      {"#EXT-X-MEDIA-SEQUENCE: 12 \n", 12}};
  for (const auto& [line, first] : cases) {
    auto m = media_of("#EXTM3U\n#EXT-X-TARGETDURATION:2\n" + line + "a\nb\nc\n");
    ASSERT_EQ(m.segments.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(m.segments[i].sequence, first + i) << line;
  }
  // It counts from where it stands.
  auto m = media_of("#EXTM3U\n#EXT-X-TARGETDURATION:2\na\n#EXT-X-MEDIA-SEQUENCE:50\nb\nc\n");
  // The tag sets the number of the next segment and leaves earlier ones alone: a keeps 0, b takes
  // 50 and c follows with 51.
  EXPECT_EQ(m.segments[0].sequence, 0u);
  EXPECT_EQ(m.segments[1].sequence, 50u);
  EXPECT_EQ(m.segments[2].sequence, 51u);
}

TEST(ParseMediaPlaylist, ByteRangesContinuePerAddress) {
  auto same = media_of(
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-BYTERANGE:1000@0\nall.ts\n#EXT-X-BYTERANGE:500\nall.ts\n"
      "#EXT-X-BYTERANGE:10\nother.ts\n#EXT-X-BYTERANGE:5\nall.ts\nall.ts\n");
  ASSERT_EQ(same.segments.size(), 5u);
  // A range without an offset starts where the previous range of the same address ended. For
  // all.ts that gives 0-999, then 1000-1499, then 1500-1504, undisturbed by other.ts, which starts
  // from its own 0. The last all.ts has no tag before it and so means the whole file.
  EXPECT_EQ(same.segments[0].range, (ByteRange{0, 999}));
  EXPECT_EQ(same.segments[1].range, (ByteRange{1000, 1499}));
  EXPECT_EQ(same.segments[2].range, (ByteRange{0, 9}));
  EXPECT_EQ(same.segments[3].range, (ByteRange{1500, 1504}));
  EXPECT_FALSE(same.segments[4].range);
  // A later EXT-X-BYTERANGE before the address replaces the earlier one.
  auto replaced = media_of("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-BYTERANGE:9@1\n#EXT-X-BYTERANGE:3@4\na.ts\n");
  EXPECT_EQ(replaced.segments[0].range, (ByteRange{4, 6}));
}

TEST(ParseMediaPlaylist, KeysAndVectors) {
  const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  auto m = media_of(head + "#EXT-X-KEY:method=AES-128,uri=\"k\"\na\n#EXT-X-KEY\nb\n#EXT-X-KEY:URI=x\nc\n");
  ASSERT_TRUE(m.segments[0].key);  // lower-case names are accepted
  EXPECT_FALSE(m.segments[1].key);
  EXPECT_FALSE(m.segments[2].key);  // no METHOD clears

  Iv zero{}, one{}, full{};
  one[15] = 1;
  for (std::size_t i = 0; i < 16; ++i) full[i] = static_cast<std::uint8_t>(0xA0 + i);
  // Digits are aligned to the right and an odd count is allowed. More than 32 digits, a character
  // that is not hex or a missing 0x prefix gives no vector at all, even when the digits are all
  // zeros.
  const std::vector<std::pair<std::string, std::optional<Iv>>> ivs = {
      {"0x", zero},
      {"0x1", one},
      {"0XA0a1A2a3A4A5A6A7A8A9AAABACADAEAF", full},
      {"0x" + std::string(33, '0'), std::nullopt},
      {"0x00g0", std::nullopt},
      {"1234", std::nullopt},
      {"0", std::nullopt},
  };
  for (const auto& [iv, expected] : ivs) {
    auto k = media_of(head + "#EXT-X-KEY:METHOD=AES-128,URI=k,IV=" + iv + "\na\n");
    // An unreadable IV does not fail the playlist or drop the key; the key stays and only its
    // vector is absent.
    ASSERT_TRUE(k.segments[0].key);
    EXPECT_EQ(k.segments[0].key->iv, expected) << iv;
  }
}

TEST(ParseMediaPlaylist, MasterPlaylists) {
  auto parsed = parse_media_playlist(
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow/index.m3u8\n"
      "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=500\nmid.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=x,AVERAGE-BANDWIDTH=900\nodd.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-STREAM-INF:BANDWIDTH=2\nreplaced.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5 ,CODECS=x\nspace.m3u8\n"
      "seg.ts\n",
      BASE);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(std::holds_alternative<std::vector<Variant>>(*parsed));
  const auto& v = std::get<std::vector<Variant>>(*parsed);
  // Six addresses but five variants: seg.ts has no EXT-X-STREAM-INF before it and is left out.
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].bandwidth, 800000u);
  EXPECT_EQ(v[0].url, "https://h/a/b/low/index.m3u8");
  // AVERAGE-BANDWIDTH stands in only when BANDWIDTH is missing. In the next variant BANDWIDTH is
  // present but unreadable, so the result is 0 and not 900.
  EXPECT_EQ(v[1].bandwidth, 500u);
  EXPECT_EQ(v[2].bandwidth, 0u);
  EXPECT_EQ(v[3].bandwidth, 2u);
  EXPECT_EQ(v[3].url, "https://h/a/b/replaced.m3u8");
  EXPECT_EQ(v[4].bandwidth, 0u);  // no trimming of the number
}

TEST(ParseMediaPlaylist, DurationSums) {
  // A duration that can't be read counts as 0, and spaces around a number are ignored, so "abc"
  // and " 2 " add up to 2. An EXTINF applies to one address only.
  const std::vector<std::pair<std::string, double>> cases = {
      {"#EXTINF:4.5,\na\n#EXTINF:4.5\nb\nc\n", 9.0},
      {"#EXTINF:abc,\na\n#EXTINF: 2 ,x\nb\n", 2.0},
      {"#EXTINF:1\n#EXTINF:3\na\nb\n", 3.0},  // the later one replaces; b adds 0
      {"#EXTINF:+1.25\na\n", 1.25},
  };
  for (const auto& [body, duration] : cases)
    EXPECT_DOUBLE_EQ(media_of("#EXTM3U\n#EXT-X-TARGETDURATION:5\n" + body).duration, duration) << body;
}

TEST(ParseAttributeList, Cases) {
  struct Case {
    std::string text;
    AttributeMap expected;
  };
  // Names are upper-cased and run up to the equals sign, commas included, so "a,b=1" is one
  // attribute. Quotes protect commas and equals signs, and an unclosed quote runs to the end.
  // Unquoted values lose leading spaces but keep trailing ones, hence "AUDIO ". Of two equal names
  // the later wins, and text without an equals sign is dropped.
  const std::vector<Case> cases = {
      {"A=1,B=2", {{"A", "1"}, {"B", "2"}}},
      {"  type=AUDIO , uri=\"a,b=c\",x=\"open", {{"TYPE", "AUDIO "}, {"URI", "a,b=c"}, {"X", "open"}}},
      {"A=1,,, B=\"q\"  ,C=3", {{"A", "1"}, {"B", "q"}, {"C", "3"}}},
      {"A=1,A=2", {{"A", "2"}}},
      {"noequals", {}},
      {"A=1,trailing", {{"A", "1"}}},
      {"", {}},
      {"a,b=1", {{"A,B", "1"}}},
      {"Name=  Value", {{"NAME", "Value"}}},
      {"E=", {{"E", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_attribute_list(c.text), c.expected) << c.text;
}

TEST(ParseByterange, Cases) {
  using R = std::optional<ByteRange>;
  // The second column is the offset used when the text gives none: "500" with 1000 yields
  // 1000-1499, while "1000@0" ignores the 7. A zero length has no last byte to name and is
  // refused. The largest length fits at offset 1, where the last byte is exactly 2^64 - 1, but not
  // at 2.
  const std::vector<std::tuple<std::string, std::uint64_t, R>> cases = {
      {"1000@0", 7, ByteRange{0, 999}},
      {"500", 1000, ByteRange{1000, 1499}},
      {" 10 @ 5 ", 0, ByteRange{5, 14}},
      {"+3@+1", 0, ByteRange{1, 3}},
      {"0", 0, std::nullopt},
      {"0@5", 0, std::nullopt},
      {"x", 0, std::nullopt},
      {"1@", 0, std::nullopt},
      {"-1", 0, std::nullopt},
      {"18446744073709551615@0", 0, ByteRange{0, 18446744073709551614u}},
      {"18446744073709551615@1", 0, ByteRange{1, 18446744073709551615u}},
      {"18446744073709551615@2", 0, std::nullopt},
      {"18446744073709551616", 0, std::nullopt},
  };
  for (const auto& [text, start, expected] : cases) EXPECT_EQ(parse_byterange(text, start), expected) << text;
}

// White space of several bytes has to be matched as a whole sequence, at both ends, while spaces
// inside the text stay.
TEST(TrimSpace, UnicodeWhiteSpace) {
  EXPECT_EQ(trim_space("\xE3\x80\x80 a b\xC2\xA0\r"), "a b");
  EXPECT_EQ(trim_space("\xC2\x85x\xE2\x80\xA8"), "x");
  EXPECT_EQ(trim_space("\xC3\xA7"), "\xC3\xA7");  // a letter with the same lead byte family stays
  EXPECT_EQ(trim_space(" \t\n"), "");
}

}  // namespace
}  // namespace kvd::hls
