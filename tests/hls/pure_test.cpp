// The parts of the HLS download that need no peer: decryption, the resume
// record, WebVTT merging and naming, finishing names, timing and counts.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>

#include "hls/crypto.h"
#include "hls/download.h"
#include "hls/finish.h"
#include "hls/segments.h"
#include "hls/state.h"
#include "hls/vtt.h"
#include "support/files.h"

namespace kvd::hls {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The cipher pads by default with 1 to 16 bytes, so the output needs up to 16 bytes more than the
// input, and even an empty input yields one block. The final call writes behind the n bytes
// already produced, and only then is the true length n + m known.
Bytes encrypt(const Bytes& plain, const AesKey& key, const Iv& iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  Bytes out(plain.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// Raw CBC without padding, to build ciphertexts with chosen final bytes.
Bytes encrypt_raw(const Bytes& plain, const AesKey& key, const Iv& iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  // With padding off, the update call alone produces the whole output, so no final call follows.
  // The input must be a multiple of 16 bytes long, or its tail would be missing from the output;
  // the caller passes 32.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(plain.size());
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  // The step 7 is odd, so the values (3, 10, 17 and so on) repeat only after 256 bytes.
  // Neighbouring blocks therefore differ, and a lost or swapped one shows up in the comparison.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

const AesKey KEY = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(Decrypt, RoundTripsEveryLengthAndPieceSize) {
  const Iv iv = sequence_iv(5);
  // The lengths sit on and around the 16-byte block edges. A length of 0 becomes a single block of
  // padding, and 16 becomes two blocks.
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u, 65536u}) {
    Bytes plain = pattern(len);
    Bytes cipher = encrypt(plain, KEY, iv);
    // decrypt_segment replaces the data in place, so it gets a copy; the ciphertext is needed
    // again for the piecewise runs below.
    Bytes whole = cipher;
    ASSERT_TRUE(decrypt_segment(whole, KEY, iv)) << len;
    EXPECT_EQ(whole, plain) << len;
    // Fed in uneven pieces, as a body arrives.
    for (std::size_t piece : {1u, 5u, 16u, 33u}) {
      // Each piece size needs a fresh decryptor, because CBC carries the previous ciphertext block
      // forward. The sizes cover less than a block, exactly one, and two blocks plus one byte.
      CbcDecryptor d(KEY, iv);
      Bytes out;
      auto emit = [&](std::span<const std::uint8_t> b) -> Status {
        out.insert(out.end(), b.begin(), b.end());
        return {};
      };
      // The minimum shortens the last piece: 1000 plain bytes give 1008 of ciphertext, which in
      // pieces of 33 is 30 full ones and a rest of 18.
      for (std::size_t at = 0; at < cipher.size(); at += piece)
        ASSERT_TRUE(d.update(std::span(cipher).subspan(at, std::min(piece, cipher.size() - at)), emit));
      // Until finish is called nothing tells the decryptor which block is the last, so the block
      // with the padding can be stripped and passed on only here.
      ASSERT_TRUE(d.finish(emit));
      EXPECT_EQ(out, plain) << len << "/" << piece;
    }
  }
}

TEST(Decrypt, SequenceVectorAndPaddingRules) {
  Iv five{};
  five[15] = 5;
  EXPECT_EQ(sequence_iv(5), five);
  // The number is stored big-endian in the last 8 bytes: its top byte 0x01 goes to index 8, its
  // lowest 0x08 to index 15, and indexes 0 to 7 stay zero.
  Iv big = sequence_iv(0x0102030405060708ull);
  EXPECT_EQ(big[8], 1);
  EXPECT_EQ(big[15], 8);
  EXPECT_EQ(big[7], 0);

  const Iv iv{};
  struct Case {
    std::uint8_t last;      // the value of every padding byte written
    std::size_t pad_bytes;  // how many bytes carry it
    std::optional<std::size_t> plain;
  };
  // Each case overwrites the tail of a 32-byte pattern. Sixteen bytes of 16 leave 16 plain bytes,
  // and one byte of 1 leaves 31. In the last case byte 28 keeps its pattern value, 28 * 7 + 3 =
  // 199, so the fourth byte from the end contradicts the padding length.
  const std::vector<Case> cases = {
      {16, 16, 16},            // a whole padding block goes
      {1, 1, 31},
      {0, 1, std::nullopt},    // zero is no padding
      {17, 1, std::nullopt},   // longer than a block
      {4, 3, std::nullopt},    // "4" but only three bytes say so
  };
  for (const auto& c : cases) {
    Bytes plain = pattern(32);
    for (std::size_t i = 0; i < c.pad_bytes; ++i) plain[31 - i] = c.last;
    Bytes data = encrypt_raw(plain, KEY, iv);
    auto st = decrypt_segment(data, KEY, iv);
    if (c.plain) {
      ASSERT_TRUE(st) << int(c.last);
      EXPECT_EQ(data.size(), *c.plain);
    } else {
      ASSERT_FALSE(st) << int(c.last);
      EXPECT_EQ(st.error(), Error::keyed("err.hls_decrypt"));
    }
  }
  // Padded CBC data is at least one block long and a multiple of 16, so an empty input is refused
  // just like 15 or 17 bytes.
  for (std::size_t len : {0u, 15u, 17u}) {
    Bytes data = pattern(len);
    EXPECT_EQ(decrypt_segment(data, KEY, iv).error(), Error::keyed("err.hls_decrypt")) << len;
  }
}

MediaPlaylist playlist_of(bool map, std::vector<std::tuple<std::string, std::optional<ByteRange>, bool>> items) {
  MediaPlaylist p;
  // All keyed items share this one key, and sequence numbers run from 0 in list order.
  auto key = std::make_shared<SegmentKey>(SegmentKey{"k", std::nullopt});
  if (map) p.map = Segment{std::nullopt, "http://h/init.mp4", nullptr, 0};
  std::uint64_t seq = 0;
  for (auto& [url, range, keyed] : items) p.segments.push_back(Segment{range, url, keyed ? key : nullptr, seq++});
  return p;
}

TEST(State, SignatureTextAndWhatChangesIt) {
  auto p = playlist_of(true, {{"http://h/a.ts", ByteRange{0, 1023}, true}, {"http://h/b.ts", std::nullopt, false}});
  // One line per item, map first, with address, range and whether a key is present, then a closing
  // line that says if there is a map. The range is inclusive, so 1024 bytes read as (0, 1023).
  EXPECT_EQ(signature_text(p),
            "http://h/init.mp4|None|false\nhttp://h/a.ts|Some((0, 1023))|true\nhttp://h/b.ts|None|false\ninit=true");
  EXPECT_EQ(signature_text(MediaPlaylist{}), "init=false");
  const std::string sig = segment_signature(p);
  EXPECT_EQ(sig.size(), 64u);

  auto changed = [&](auto edit) {
    // The copy still shares its key objects with p. An edit must therefore put a new pointer in
    // place, as the ones below do, since changing a key through the old pointer would alter p as
    // well.
    auto q = p;
    edit(q);
    return segment_signature(q) != sig;
  };
  EXPECT_TRUE(changed([](MediaPlaylist& q) { q.segments[1].url += "x"; }));
  EXPECT_TRUE(changed([](MediaPlaylist& q) { q.segments[0].range = ByteRange{0, 1022}; }));
  EXPECT_TRUE(changed([](MediaPlaylist& q) { q.segments[1].key = q.segments[0].key; }));
  EXPECT_TRUE(changed([](MediaPlaylist& q) { q.segments.pop_back(); }));
  EXPECT_TRUE(changed([](MediaPlaylist& q) { q.map.reset(); }));
  // Only the presence of a key is signed, not its address or vector, and sequence numbers are not
  // signed either. A playlist fetched again with another key address or shifted numbers still
  // matches its resume record.
  EXPECT_FALSE(changed([](MediaPlaylist& q) {
    q.segments[0].key = std::make_shared<SegmentKey>(SegmentKey{"other", Iv{}});
  }));
  EXPECT_FALSE(changed([](MediaPlaylist& q) {
    for (auto& s : q.segments) s.sequence += 100;
  }));
}

TEST(State, FileForms) {
  test::TempDir dir;
  const auto path = dir / "v.part.hls";
  // The quotes in the address check that the writer escapes them, and the read further down that
  // they come back unchanged.
  State s{"http://h/\"q\"", std::string(64, 'a'), 7, 123456};
  write_hls_state(path, s);
  EXPECT_EQ(test::read_file(path),
            "{\"url\":\"http://h/\\\"q\\\"\",\"sig\":\"" + std::string(64, 'a') + "\",\"done\":7,\"bytes\":123456}");
  EXPECT_EQ(read_hls_state(path), s);

  // Reading is more lenient than writing: fields may come in any order, unknown ones are ignored,
  // and an array in the order url, sig, done, bytes is accepted too. A missing field, a negative
  // count or broken JSON gives no state, the same answer as for a missing file.
  const std::vector<std::pair<std::string, std::optional<State>>> cases = {
      {R"({"bytes":2,"done":1,"extra":[1,{}],"sig":"s","url":"u"})", State{"u", "s", 1, 2}},
      {R"(["u","s",1,2])", State{"u", "s", 1, 2}},
      {R"(["u","s",1])", std::nullopt},
      {R"({"url":"u","sig":"s","done":1})", std::nullopt},
      {R"({"url":"u","sig":"s","done":-1,"bytes":2})", std::nullopt},
      {"{", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    test::write_file(path, text);
    EXPECT_EQ(read_hls_state(path), expected) << text;
  }
  EXPECT_EQ(read_hls_state(dir / "missing"), std::nullopt);
}

TEST(Vtt, MergeKeepsOneHeaderAndSeparatesBlocks) {
  struct Case {
    std::string name;
    std::vector<std::string> bodies;
    std::string expected;
  };
  // The first body keeps its header block, while later ones lose theirs up to the first blank
  // line. Cue blocks end up one blank line apart, whether a body ended in no newline or in three.
  // A header is recognised only at the very start of a line, so the indented one stays as content
  // below an added header.
  const std::vector<Case> cases = {
      {"three with headers",
       {"WEBVTT\nX-TIMESTAMP-MAP=1\n\n00:00.000 --> 00:01.000\na\n",
        "WEBVTT\nX-TIMESTAMP-MAP=2\n\n00:01.000 --> 00:02.000\nb\n\n\n",
        "WEBVTT\nX-TIMESTAMP-MAP=3\n\n00:02.000 --> 00:03.000\nc"},
       "WEBVTT\nX-TIMESTAMP-MAP=1\n\n00:00.000 --> 00:01.000\na\n\n00:01.000 --> 00:02.000\nb\n\n"
       "00:02.000 --> 00:03.000\nc\n"},
      {"CRLF and byte-order marks",
       {"\xEF\xBB\xBF\xEF\xBB\xBFWEBVTT\r\n\r\n1\r\n00:00.000 --> 00:01.000\r\na\r\n",
        "\xEF\xBB\xBFWEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nb\r\n"},
       "WEBVTT\n\n1\n00:00.000 --> 00:01.000\na\n\n00:01.000 --> 00:02.000\nb\n"},
      {"no headers at all", {"00:00.000 --> 00:01.000\na\n", "00:01.000 --> 00:02.000\nb"},
       "WEBVTT\n\n00:00.000 --> 00:01.000\na\n\n00:01.000 --> 00:02.000\nb\n"},
      {"header only segments", {"WEBVTT", "WEBVTT\nX"}, "WEBVTT\n\n\n"},
      {"indented header", {"  WEBVTT\n\ncue\n"}, "WEBVTT\n\n  WEBVTT\n\ncue\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_vtt(c.bodies), c.expected) << c.name;
}

TEST(Vtt, MergeStopsAtTheSizeLimit) {
  std::string big(VTT_LIMIT / 2, 'x');
  auto doc = merge_vtt({big, big, "tail"});
  // The 8 bytes of allowance match the length of "WEBVTT" and two newlines, which is put in front
  // when the first body has no header.
  EXPECT_LE(doc.size(), VTT_LIMIT + 8);
  EXPECT_EQ(doc.find("tail"), std::string::npos);
}

TEST(Vtt, TagsAndNames) {
  EXPECT_EQ(subtitle_tag("pt-BR", 0), "pt-BR");
  // Spaces and punctuation are removed, while letters, digits, hyphens and underscores stay, also
  // beyond ASCII. If nothing is left, the tag is the index plus one, so index 2 gives "3".
  EXPECT_EQ(subtitle_tag("English (CC)", 0), "EnglishCC");
  EXPECT_EQ(subtitle_tag("?!.", 2), "3");
  EXPECT_EQ(subtitle_tag("", 0), "1");
  EXPECT_EQ(subtitle_tag("Türkçe_١٢ 日本語", 0), "Türkçe_١٢日本語");
  EXPECT_EQ(subtitle_tag(std::string(30, 'a'), 0), std::string(24, 'a'));
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape. The invalid byte is dropped and its neighbours stay.
  EXPECT_EQ(subtitle_tag("a\xFF" "b", 0), "ab");

  EXPECT_EQ(file_stem("/d/movie.mp4"), "movie");
  EXPECT_EQ(file_stem("/d/.mp4"), ".mp4");
  EXPECT_EQ(file_stem("/d/a.b.c"), "a.b");
  EXPECT_EQ(file_stem("/d/noext"), "noext");
  EXPECT_EQ(file_stem("/d/"), "video");

  test::TempDir dir;
  const auto media = dir / "movie.mp4";
  EXPECT_EQ(subtitle_path(media, "en"), dir / "movie.en.vtt");
  test::write_file(dir / "movie.en.vtt", "");
  EXPECT_EQ(subtitle_path(media, "en"), dir / "movie.en.2.vtt");
  // Numbering ends at 99. With all names up to there taken, the .99 name is returned although its
  // file exists, so a result is no promise that the name is free.
  for (int n = 2; n < 100; ++n) test::write_file(dir / ("movie.en." + std::to_string(n) + ".vtt"), "");
  EXPECT_EQ(subtitle_path(media, "en"), dir / "movie.en.99.vtt");
}

TEST(Finish, NamesOfResults) {
  const std::vector<std::pair<std::string, bool>> mp4 = {
      {"/d/Video.MP4", true}, {"/d/v.mp4", true}, {"/d/v.Mp4", true}, {"/d/.mp4", false},
      {"/d/v.mkv", false},   {"/d/v", false},    {"/d/..", false},   {"/d/v.mp4.part", false}};
  for (const auto& [p, expected] : mp4) EXPECT_EQ(ends_in_mp4(p), expected) << p;

  test::TempDir dir;
  EXPECT_EQ(free_path(dir / "m.ts"), dir / "m.ts");
  test::write_file(dir / "m.ts", "x");
  EXPECT_EQ(free_path(dir / "m.ts"), dir / "m (2).ts");
  test::write_file(dir / "m (2).ts", "x");
  EXPECT_EQ(free_path(dir / "m.ts"), dir / "m (3).ts");
  // A directory of that name counts as taken too. The number goes before the last extension only,
  // which keeps "f.audio" together.
  fs::create_directory(dir / "f.audio.aac");
  EXPECT_EQ(free_path(dir / "f.audio.aac"), dir / "f.audio (2).aac");

  MediaPlaylist audio;
  EXPECT_EQ(audio_side_path(dir / "film.mkv", audio), dir / "film.audio.ts");
  // The extension is read from the path in any letter case, so the .ts inside the query must not
  // win over .AAC. Once a map is set, it decides for .m4a whatever the segment is called.
  audio.segments.push_back(Segment{std::nullopt, "http://h/a/seg1.AAC?x=.ts", nullptr, 0});
  EXPECT_EQ(audio_side_path(dir / "film.mkv", audio), dir / "film.audio.aac");
  audio.map = Segment{};
  EXPECT_EQ(audio_side_path(dir / "film.mkv", audio), dir / "film.audio.m4a");
}

TEST(Live, RefreshInterval) {
  auto of = [](std::size_t n, double total) {
    MediaPlaylist p;
    p.segments.resize(n);
    p.duration = total;
    return live_interval(p).count();
  };
  // The interval is the average segment length in milliseconds, held between 1000 and 10000: 36 /
  // 6 gives 6000, 80 / 2 is cut to 10000 and 2 / 4 is raised to 1000. Without segments there is no
  // average, and the upper bound is used.
  EXPECT_EQ(of(6, 36), 6000);
  EXPECT_EQ(of(2, 80), 10000);
  EXPECT_EQ(of(4, 2), 1000);
  EXPECT_EQ(of(0, 36), 10000);
  // NaN compares false with everything and can't be converted to an integer in a defined way, so
  // it has to end at the lower bound.
  EXPECT_EQ(of(3, std::nan("")), 1000);
}

TEST(Segments, WorkerCountsAndEstimates) {
  // The count is the smallest of the requested connections, the number of items and 8, but at
  // least 1, even with nothing to fetch.
  EXPECT_EQ(worker_count(0, 100), 1u);
  EXPECT_EQ(worker_count(20, 3), 3u);
  EXPECT_EQ(worker_count(20, 100), 8u);
  EXPECT_EQ(worker_count(4, 0), 1u);
  EXPECT_EQ(size_estimate(0, 0, 10, 0), 0u);
  EXPECT_EQ(size_estimate(0, 0, 10, 500), 500u);
  EXPECT_EQ(size_estimate(900, 0, 10, 500), 900u);
  // The average per finished item is taken first and rounded down: 1000 / 3 = 333, times 10 items
  // is 3330. With no item finished, the larger of the bytes so far and the last argument is used,
  // as the cases above show.
  EXPECT_EQ(size_estimate(1000, 3, 10, 0), 3330u);  // integer division first
  EXPECT_EQ(size_estimate(1000, 10, 10, 0), 1000u);
}

}  // namespace
}  // namespace kvd::hls
