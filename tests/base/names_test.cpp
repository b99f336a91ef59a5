/*
 * Checks the rules that turn untrusted names, addresses and dates into usable values, mostly by
 * running tables of input and expected result through one function and printing the input on a
 * mismatch. The file name tests overlap on purpose: the results of sanitize_file_name also show
 * the length cut and the device guard that limit_file_name and guard_reserved_name have tables
 * for. A changed limit of 180 characters or 231 bytes therefore shows up in several tables at
 * once. The tests share two small helpers but no state, and the one that creates files does so in
 * its own temporary directory.
 */
#include "base/names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "base/ftp_scheme.h"
#include "base/text.h"
#include "support/files.h"

namespace kvd {
namespace {

// Counts code points, not bytes, because the 180 limit is in characters: "ş" counts as 1 here
// although it takes 2 bytes.
std::size_t chars(const std::string& s) { return utf8_to_code_points(s).size(); }

// Joins n copies of a piece, which may itself be a multi-byte character, so n counts characters
// and not bytes. Zero copies give an empty string.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct TextCase {
  std::string input;
  std::string expected;
};

// Each of the nine reserved characters is followed by a "b", so the name has 1 + 9 * 2 = 19
// characters. The expected text has 19 as well: neighbours are not merged and nothing is dropped.
TEST(SanitizeFileName, ReplacesReservedAndControlCharactersOneForOne) {
  const std::string reserved = "<>:\"/\\|?*";
  std::string name = "a";
  for (char c : reserved) name += std::string(1, c) + "b";
  EXPECT_EQ(chars(name), 19u);
  const std::string cleaned = sanitize_file_name(name);
  EXPECT_EQ(cleaned, "a_b_b_b_b_b_b_b_b_b");

  // The row with a NUL passes its length, 3, since a plain literal would end at the NUL and test
  // only "a". The DEL row is split into two literals because a hex escape takes in every hex digit
  // that follows, and "b" is one.
  const TextCase cases[] = {
      {"a\tb", "a_b"},
      {"a\u0085b", "a_b"},       // C1 control (NEL) counts as control, not as white space
      {"a\x7f" "b", "a_b"},      // DEL
      {"a\u009fb", "a_b"},
      {"a\u00a0b", "a\u00a0b"},  // no-break space is kept inside
      {std::string("a\0b", 3), "a_b"},
      {"\tname\n", "_name_"},    // controls become "_" before trimming, so they stay
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.input), c.expected) << c.input;
}

// The order is white space first, then dots, with no second round. In "a. ." the ends are "a" and
// a dot, so the first step finds nothing; the second drops the last dot and leaves "a. " with its
// space. A name with nothing left gets the fallback "indirme.bin".
TEST(SanitizeFileName, TrimsWhiteSpaceThenDots) {
  const TextCase cases[] = {
      {"...", "indirme.bin"},
      {"  \u3000 ", "indirme.bin"},
      {"", "indirme.bin"},
      {". word .", " word "},  // white space goes first, so the inner spaces survive
      {".profile", "profile"},
      {"archive.tar.gz...", "archive.tar.gz"},
      {"\u2003 report.pdf \u00a0", "report.pdf"},
      {"a. .", "a. "},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.input), c.expected) << c.input;
}

TEST(SanitizeFileName, KeepsNonAsciiLetters) {
  const TextCase cases[] = {
      {"şarkı listesi.txt", "şarkı listesi.txt"},
      {"Ödev_ığdır.docx", "Ödev_ığdır.docx"},
      {"日本語のファイル.zip", "日本語のファイル.zip"},
      {"emoji \U0001F600.png", "emoji \U0001F600.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.input), c.expected) << c.input;
}

TEST(SanitizeFileName, GuardsDeviceNamesAndLimitsLength) {
  // The spaces must go before the device check, because guard_reserved_name does not look past a
  // leading space and would let " nul.txt" through unguarded.
  EXPECT_EQ(sanitize_file_name(" nul.txt "), "_nul.txt");
  // 304 characters go in. The 4 of ".txt" are set aside first and the stem gets the other 176, so
  // the cut falls before the extension and not at the end.
  const std::string longest = sanitize_file_name(repeat("s", 300) + ".txt");
  EXPECT_EQ(chars(longest), 180u);
  EXPECT_EQ(longest, repeat("s", 176) + ".txt");
  // Two-byte letters reach the byte limit first.
  EXPECT_EQ(sanitize_file_name(repeat("ş", 300) + ".txt"), repeat("ş", 113) + ".txt");
}

// The stray byte turns into U+FFFD, which counts as an ordinary character and is not replaced by
// "_". The literal is split so that the "b" is not read as part of the hex escape.
TEST(SanitizeFileName, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(sanitize_file_name("a\xff" "b.txt"), "a\uFFFDb.txt");
}

// Up to 180 characters a name stays as it is. Beyond that, a usable extension is kept and the stem
// shortened to fit; otherwise the whole name is cut at 180. Spaces and dots left at the end of the
// shortened part are then dropped, and the device guard runs last.
TEST(LimitFileName, ShortensAndKeepsAUsableExtension) {
  const std::string x196 = repeat("x", 196);
  struct Case {
    std::string input;
    std::string expected;
    const char* why;
  };
  // The rows bracket the extension rule: 16 characters are kept, 18 are not. With 200 x and a
  // 16-character extension, 17 places go to the dot and extension, leaving 163 for the stem. With
  // twenty " ." pairs before ".txt", the 176 places of the stem hold 170 x and three pairs, and
  // the pairs are then trimmed away, so the result is shorter than 180.
  const Case cases[] = {
      {x196 + ".txt", repeat("x", 176) + ".txt", "200 characters with a short extension"},
      {repeat("x", 181) + ".verylongextension1", repeat("x", 180), "extension of 18 characters is not kept"},
      {repeat("x", 170) + ".a b" + repeat("y", 7), repeat("x", 170) + ".a b" + repeat("y", 6),
       "extension with a space is not kept"},
      {repeat("x", 180), repeat("x", 180), "exactly 180 is not shortened"},
      {repeat("x", 176) + ".txt", repeat("x", 176) + ".txt", "180 with an extension is not shortened"},
      {repeat("x", 181), repeat("x", 180), "no dot"},
      {repeat("x", 180) + ".", repeat("x", 180), "empty extension"},
      {repeat("x", 170) + repeat(" .", 20) + ".txt", repeat("x", 170) + ".txt",
       "spaces and dots before the kept extension go"},
      {repeat("x", 178) + " ." + repeat("y", 20), repeat("x", 178), "trailing space and dot of the cut go"},
      {repeat("x", 150) + "." + repeat("e", 16) + repeat("w", 20),
       repeat("x", 150) + "." + repeat("e", 16) + repeat("w", 13), "36-character extension: plain cut"},
      {repeat("x", 200) + "." + repeat("e", 16), repeat("x", 163) + "." + repeat("e", 16),
       "a 16-character extension is kept"},
      {"con." + repeat("y", 200), "_con." + repeat("y", 176),
       "a device stem is guarded after the cut"},
  };
  for (const auto& c : cases) {
    std::string out = limit_file_name(c.input);
    EXPECT_EQ(out, c.expected) << c.why;
    EXPECT_LE(chars(out), 181u) << c.why;  // 180, plus the guard's "_"
  }
}

// Linux takes 255 bytes in a name: the name and its longest working file must both be
// creatable, whatever the letters, cut between characters, extension kept.
TEST(LimitFileName, FitsLinuxBytesWithItsWorkingFiles) {
  // The results are the longest that fit in 231 bytes. For "日" at 3 bytes, 75 * 3 + 4 = 229 fits
  // and one more would make 232. The row with ".şş" reaches exactly 231: 113 * 2 + 5. The
  // extension is measured in bytes too, not in characters.
  const TextCase cases[] = {
      {repeat("日", 100) + ".mp4", repeat("日", 75) + ".mp4"},
      {repeat("ğ", 180), repeat("ğ", 115)},
      {"a" + repeat("日", 100), "a" + repeat("日", 76)},
      {repeat("\U0001F600", 60) + ".txt", repeat("\U0001F600", 56) + ".txt"},
      {repeat("ğ", 190) + ".şş", repeat("ğ", 113) + ".şş"},
      {"x" + repeat("ğ", 115), "x" + repeat("ğ", 115)},  // 231 bytes: kept as it is
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    std::string out = limit_file_name(c.input);
    EXPECT_EQ(out, c.expected) << c.input;
    // utf8_lossy changes any broken sequence, so a name that comes back unchanged was cut between
    // whole characters.
    EXPECT_EQ(utf8_lossy(out), out) << "cut inside a character";
    const std::filesystem::path p(out);
    // The 16-byte working suffix is the longest addition here: 231 + 16 = 247 bytes, still under
    // 255. The numbered copy puts " (12)" before the extension and adds 5.
    for (std::string name : {out, out + ".part.v.dash.tmp", p.stem().string() + " (12)" + p.extension().string()}) {
      // O_EXCL refuses a name that already exists, so each row must lead to a different result or
      // the open fails for a reason other than length.
      int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      EXPECT_GE(fd, 0) << name.size() << " bytes: " << std::strerror(errno);
      if (fd >= 0) ::close(fd);
    }
  }
}

// Only the part before the first dot decides, in any case: "prn.a.b" is judged by "prn". White
// space at the end of that part is ignored, white space at its start is not. COM and LPT need
// exactly one digit, where 0 and the superscripts 1 to 3 count too. The name itself comes back
// unaltered behind the "_".
TEST(GuardReservedName, DeviceStems) {
  const TextCase cases[] = {
      {"con.txt", "_con.txt"},
      {"Com1.log", "_Com1.log"},
      {"CON .txt", "_CON .txt"},
      {"CON", "_CON"},
      {"prn.a.b", "_prn.a.b"},
      {"aux", "_aux"},
      {"NUL.", "_NUL."},
      {"conin$.x", "_conin$.x"},
      {"CONOUT$", "_CONOUT$"},
      {"lpt0", "_lpt0"},
      {"LPT9.txt", "_LPT9.txt"},
      {"COM\u00b9.txt", "_COM\u00b9.txt"},
      {"lpt\u00b2", "_lpt\u00b2"},
      {"com\u00b3.bin", "_com\u00b3.bin"},
      {"nul\u3000.txt", "_nul\u3000.txt"},  // trailing white space of the stem is any Unicode space
      // Not devices:
      {"console.txt", "console.txt"},
      {"COM10.txt", "COM10.txt"},
      {" CON.txt", " CON.txt"},
      {"COM\u2074.txt", "COM\u2074.txt"},  // only superscript 1 to 3 count
      {"COM", "COM"},
      {"LPT", "LPT"},
      {"conx", "conx"},
      {".con", ".con"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(guard_reserved_name(c.input), c.expected) << c.input;
}

// Escapes are turned into bytes first and the bytes are read as UTF-8 afterwards, so "%C3%A9" can
// join into one letter. A percent sign without two hex digits stays as text and scanning resumes
// right after it: in "%%41" the first sign is kept and "%41" becomes "A". A plus sign is not a
// space.
TEST(PercentDecode, Table) {
  const TextCase cases[] = {
      {"a%20b", "a b"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%C3%A9", "é"},
      {"%c3%a9", "é"},
      {"%FF", "\uFFFD"},
      {"a+b", "a+b"},
      {"%%41", "%A"},
      {"%2", "%2"},
      {"%E2%82", "\uFFFD"},          // a cut-off sequence is one replacement
      {"%C3%28", "\uFFFD("},         // the byte that broke it starts over
      {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is not UTF-8
      {"%F0%9F%98%80", "\U0001F600"},
      {"%00", std::string("\0", 1)},
      {"\xC3\xA9%20", "é "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

// The test is on the first characters only, in any case and without trimming, so a leading space
// is enough to refuse an address.
TEST(IsDownloadUrl, PrefixOnly) {
  struct Case {
    const char* url;
    bool expected;
  };
  const Case cases[] = {
      {"http://example.com/a", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"HtTp://x", true},
      {"http://", true},  // nothing past the prefix is looked at
      {"ftp://host/f", true},
      {"FTPS://host/f", true},
      {"ftpes://host/f", true},
      {"file:///etc/passwd", false},
      {"magnet:?xt=urn:btih:abc", false},
      {" http://example.com", false},
      {"http:/example.com", false},
      {"httpx://a", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_download_url(c.url), c.expected) << c.url;
}

TEST(FtpScheme, RecognisesThreePrefixesInAnyCase) {
  struct Case {
    const char* url;
    std::optional<FtpScheme> expected;
  };
  const Case cases[] = {
      {"ftp://h/a", FtpScheme{6, FtpTlsMode::Plain}},
      {"ftps://h/a", FtpScheme{7, FtpTlsMode::Implicit}},
      {"FTPES://Host/a", FtpScheme{8, FtpTlsMode::Explicit}},
      {"fTpS://", FtpScheme{7, FtpTlsMode::Implicit}},
      {"ftpx://h", std::nullopt},
      {"ftp:/", std::nullopt},
      {"ftp:", std::nullopt},
      {"sftp://h", std::nullopt},
      {"http://h", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ftp_scheme(c.url), c.expected) << c.url;
}

// Whatever follows the third letter is ignored, which lets "November" and "NOVEMBRE" both give 11.
// Fewer than three letters give nothing.
TEST(MonthFromName, FirstThreeLettersAnyCase) {
  struct Case {
    const char* text;
    std::optional<unsigned> expected;
  };
  const Case cases[] = {
      {"Jan", 1u}, {"feb", 2u}, {"MAR", 3u}, {"Apr", 4u}, {"may", 5u}, {"Jun", 6u},
      {"jul", 7u}, {"Aug", 8u}, {"sep", 9u}, {"Oct", 10u}, {"November", 11u}, {"NOVEMBRE", 11u},
      {"Dec", 12u}, {"Nv", std::nullopt}, {"", std::nullopt}, {"Mon", std::nullopt},
      {"xJan", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(month_from_name(c.text), c.expected) << c.text;
}

TEST(CivilToUnix, KnownMomentsAndLimits) {
  EXPECT_EQ(civil_to_unix(1970, 1, 1, 0, 0, 0), 0);
  // The result would be -1. The refusal depends on the finished sum and not on the year, which is
  // why second 60 of the same minute is accepted and gives 0.
  EXPECT_EQ(civil_to_unix(1969, 12, 31, 23, 59, 59), std::nullopt);
  EXPECT_EQ(civil_to_unix(1969, 12, 31, 23, 59, 60), 0);  // a leap second reaches the epoch
  EXPECT_EQ(civil_to_unix(1994, 11, 6, 8, 49, 37), 784111777);
  EXPECT_EQ(civil_to_unix(2000, 2, 29, 0, 0, 0), 951782400);
  EXPECT_EQ(civil_to_unix(2038, 1, 19, 3, 14, 8), 2147483648);
  // Days up to 31 are accepted in every month and run over into the next: February 2000 has 29
  // days, so the 31st is two days past its end, March 2.
  EXPECT_EQ(civil_to_unix(2000, 2, 31, 0, 0, 0), civil_to_unix(2000, 3, 2, 0, 0, 0));
  EXPECT_EQ(civil_to_unix(2100, 3, 1, 0, 0, 0), 4107542400);  // 2100 is no leap year
  EXPECT_EQ(civil_to_unix(2024, 6, 30, 23, 59, 60), civil_to_unix(2024, 7, 1, 0, 0, 0));
}

// The ranges are checked field by field: second 60 passes for leap seconds and 61 does not. The
// extreme years would overflow the day count if it were worked out without a check.
TEST(CivilToUnix, RejectsFieldsOutOfRangeAndHugeYears) {
  struct Case {
    std::int64_t y;
    std::uint32_t mo, d, h, mi, s;
  };
  const Case bad[] = {
      {2000, 0, 1, 0, 0, 0},  {2000, 13, 1, 0, 0, 0}, {2000, 1, 0, 0, 0, 0},
      {2000, 1, 32, 0, 0, 0}, {2000, 1, 1, 24, 0, 0}, {2000, 1, 1, 0, 60, 0},
      {2000, 1, 1, 0, 0, 61}, {-5000, 1, 1, 0, 0, 0},
      {std::numeric_limits<std::int64_t>::max(), 12, 31, 23, 59, 59},
      {std::numeric_limits<std::int64_t>::min(), 1, 1, 0, 0, 0},
  };
  for (const auto& c : bad)
    EXPECT_EQ(civil_to_unix(c.y, c.mo, c.d, c.h, c.mi, c.s), std::nullopt) << c.y << "-" << c.mo << "-" << c.d;
  // The last representable day works; one past it gives nothing instead of wrapping.
  EXPECT_EQ(civil_to_unix(292277026596, 1, 1, 23, 59, 59), 9223372036825603199);
  // January 1 of this year ends 29172608 seconds, about 337 days, below the largest 64-bit value.
  // December 31 is 365 days later and so no longer fits.
  EXPECT_EQ(civil_to_unix(292277026596, 12, 31, 23, 59, 59), std::nullopt);
}

TEST(ParseHttpDate, Table) {
  constexpr std::int64_t NOV_6_1994 = 784111777;
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // The day of the week is not needed, and the three layouts differ in where the year stands and
  // how it is joined. Two-digit years turn at 70: 70 is 1970, while 69 is 2069. All three parts of
  // the time must be there and be numbers, so "08:49" and "08::37" give nothing.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", NOV_6_1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", NOV_6_1994},
      {"Sun Nov  6 08:49:37 1994", NOV_6_1994},
      {"  Sun, 06 Nov 1994 08:49:37 GMT \r\n", NOV_6_1994},
      {"06 Nov 1994 08:49:37", NOV_6_1994},
      {"Nov 6 08:49:37 1994", NOV_6_1994},
      {"Sun, +06 Nov +1994 +08:+49:+37 GMT", NOV_6_1994},
      {"Sun, 06 Nov 1994 08:49:37:99 PST", NOV_6_1994},  // extra pieces and the zone are ignored
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 01-Jan-69 00:00:00 GMT", 3124224000},  // 69 is 2069
      {"Thu, 01-Jan-70 00:00:00 GMT", 0},
      {"Sun, 06 Nov 1994", std::nullopt},
      {"Sun, 06 Nv 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08::37 GMT", std::nullopt},
      {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},
      {"Sun, 6x Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:00:00 GMT", std::nullopt},
      {"", std::nullopt},
      {"Sunday", std::nullopt},
      {"garbage", std::nullopt},
      {",", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text), c.expected) << c.text;
}

// The ".m3u8" ending is replaced, and a name without it just gains ".mp4". If nothing is left
// before the ending, "video" stands in, so the result is never a bare extension.
TEST(HlsOutputName, Table) {
  const TextCase cases[] = {
      {"index.m3u8", "index.mp4"},
      {"playlist", "playlist.mp4"},
      {"a.b.m3u8", "a.b.mp4"},
      {".m3u8", "video.mp4"},
      {"", "video.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(hls_output_name(c.input), c.expected) << c.input;
}

TEST(Utf8, LossyDecodingReplacesEachInvalidSequenceOnce) {
  // A sequence ends at the first byte that cannot continue it. After E0 the next byte must be at
  // least A0, so in E0 80 80 each byte fails alone and gives three marks; F0 9F 98 is a good start
  // that merely stops, and gives one.
  const TextCase cases[] = {
      {"plain", "plain"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},        // overlong lead bytes never start a sequence
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xF0\x9F\x98z", "\uFFFDz"},
      {"\x80z", "\uFFFDz"},
      {"é\xFE", "é\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
    // Decoding to code points and encoding again must repair bad bytes exactly as utf8_lossy does.
    EXPECT_EQ(code_points_to_utf8(utf8_to_code_points(c.input)), c.expected) << c.input;
  }
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_space("\u2000\t a b \u3000\u0085"), "a b");
  EXPECT_EQ(trim_end_unicode_space(" a \u00a0"), " a");
  EXPECT_EQ(trim_unicode_space(" \u200b "), "\u200b");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_end_unicode_space("   "), "");
}

}  // namespace
}  // namespace kvd
