/*
 * Checks the parts of the command line program that need no network: turning arguments into
 * options, printing sizes and choosing the output path. The parsing and size checks compare inputs
 * with expected results, and bad values are expected to fall back to a default instead of raising
 * an error. The output path check works on real files, because the result depends on what already
 * exists, and it changes the current folder of the whole process while it runs.
 */
#include "bin/kvd/cli.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/files.h"

namespace kvd::cli {
namespace {

Args parse(std::vector<std::string> args) { return parse_args(args); }

TEST(ParseArgs, Switches) {
  struct Case {
    std::vector<std::string> args;
    std::size_t connections;
    std::uint64_t limit;
  };
  // A value that is no usable number gives the default, 8 connections or limit 0, while a number
  // outside 1 to 32 is moved to the nearest end. Limits are in MB: 1.5 times 1048576 is 1572864.
  // In the last case a second --limit without a value takes back the first one.
  const Case cases[] = {
      {{"u"}, 8, 0},
      {{"u", "-c", "+12"}, 12, 0},
      {{"u", "-c", "-3"}, 8, 0},
      {{"u", "-c", "abc"}, 8, 0},
      {{"u", "-c"}, 8, 0},
      {{"u", "-c", "0"}, 1, 0},     // clamped
      {{"u", "-c", "500"}, 32, 0},  // clamped
      {{"u", "--limit", "1.5"}, 8, 1572864},
      {{"u", "--limit", "-2"}, 8, 0},
      {{"u", "--limit", "x"}, 8, 0},
      {{"u", "--limit", "inf"}, 8, std::numeric_limits<std::uint64_t>::max()},
      {{"u", "--limit", "1", "--limit"}, 8, 0},
  };
  for (const auto& c : cases) {
    Args a = parse(c.args);
    EXPECT_EQ(a.options.connections, c.connections) << c.args.back();
    EXPECT_EQ(a.options.speed_limit, c.limit) << c.args.back();
  }
}

TEST(ParseArgs, LimitIsADecimalNumber) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::uint64_t limit;
  };
  // The whole text has to be a number, so surrounding spaces, hexadecimal, a decimal comma or an
  // unfinished exponent all give 0, which means no limit. Exponents count: "0.5e1" is 5 MB, or
  // 5242880 bytes. Negative values and "nan" also give 0.
  const Case cases[] = {
      {"1e400", MAX},  // beyond range: the largest value, not "no limit"
      {"-1e400", 0},      {"1e-400", 0},     {"+2", 2097152},  {".5", 524288},  {"5.", 5242880},
      {"0.5e1", 5242880}, {"INF", MAX},      {"-Infinity", 0}, {"nan", 0},      {"1E2", 104857600},
      {" 1.5", 0},        {"1.5 ", 0},       {"0x10", 0},      {"1e", 0},       {".", 0},
      {"", 0},            {"1,5", 0},        {"infinit", 0},   {"nan(1)", 0},   {"--1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse({"u", "--limit", c.text}).options.speed_limit, c.limit) << c.text;
}

TEST(ParseArgs, AddressOutputChecksumAndHelp) {
  // A switch takes the next argument whatever it looks like, so "-c" becomes the output name here.
  // An unknown switch counts as an address, and the last address wins: "-x" replaces "second",
  // which had replaced "first".
  Args a = parse({"first", "-o", "-c", "second", "--sha256", "ab", "-x"});
  EXPECT_EQ(a.address, "-x");
  EXPECT_EQ(a.output, "-c");
  EXPECT_EQ(a.options.sha256, "ab");
  EXPECT_EQ(a.options.user_agent, "MarluneDownloadManager/0.2.14-zevu");
  // A repeated switch without a value clears the one given earlier.
  EXPECT_FALSE(parse({"u", "-o", "x", "-o"}).output);
  EXPECT_FALSE(parse({"u", "--sha256", "ab", "--sha256"}).options.sha256);
  EXPECT_TRUE(parse({"-h", "u"}).help);
  EXPECT_TRUE(parse({"u", "--help"}).help);
  EXPECT_FALSE(parse({"-c", "3", "-o", "f"}).address);
}

TEST(ParseArgs, Headers) {
  Args a = parse({"u", "-H", " Referer :  http://a:b/ ", "-H", "no colon", "-H", ":empty", "-H"});
  // Only the first colon separates name and value, which keeps the address with its port whole,
  // and both sides are trimmed. Text without a colon and a final -H without a value are dropped,
  // but an empty name is kept.
  std::vector<Header> want = {{"Referer", "http://a:b/"}, {"", "empty"}};
  EXPECT_EQ(a.options.headers, want);
}

TEST(HumanSize, Units) {
  EXPECT_EQ(human_size(0), "0.0 B");
  EXPECT_EQ(human_size(1023), "1023.0 B");
  EXPECT_EQ(human_size(1536), "1.5 KB");
  EXPECT_EQ(human_size(1048576), "1.0 MB");
  // TB is the largest unit, so the number grows beyond 1024 instead of moving on: 5 times 1024 to
  // the fifth is 5120 TB.
  EXPECT_EQ(human_size(5.0 * 1024 * 1024 * 1024 * 1024 * 1024), "5120.0 TB");
}

TEST(Destination, NeverReplacesSilently) {
  test::TempDir dir;
  // Kept so that it can be restored at the end: later tests in this process must not stand in a
  // folder that has been removed.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(destination(std::nullopt, "a.tar.gz"), "a.tar.gz");
  test::write_file("a.tar.gz", "x");
  test::write_file("a.tar (1).gz", "x");
  // The number goes before the last extension only, and the first free one is taken: the plain
  // name and (1) exist, so (2) is next.
  EXPECT_EQ(destination(std::nullopt, "a.tar.gz"), "a.tar (2).gz");
  test::write_file("README", "x");
  EXPECT_EQ(destination(std::nullopt, "README"), "README (1)");
  // An explicit output is the user's choice; a folder gets the probed name.
  EXPECT_EQ(destination(std::string("a.tar.gz"), "other"), "a.tar.gz");
  std::filesystem::create_directory("sub");
  EXPECT_EQ(destination(std::string("sub"), "n.bin"), std::filesystem::path("sub") / "n.bin");
  EXPECT_EQ(destination(std::string("new/x.bin"), "n.bin"), "new/x.bin");
  // A trailing slash names a folder, also one that does not exist yet.
  EXPECT_EQ(destination(std::string("newdir/"), "n.bin"), std::filesystem::path("newdir/") / "n.bin");
  // Choosing a path must not create anything; the folder is left for the download to make.
  EXPECT_FALSE(std::filesystem::exists("newdir"));
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace kvd::cli
