/*
 * Checks how an argument list becomes startup work. read_start_job picks at most one job and an
 * optional wait number, switch_values and switch_value fetch the argument behind a switch, and
 * args_to_requests turns the folder, list and shortcut switches into Request values. Clipboard
 * text reaches args_to_requests through a callback, so a Requests test must set clip before it
 * calls run. The list and shortcut files are real ones, written to a temporary folder that lives
 * as long as the fixture.
 */
#include "gui/main/command_line.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.h"

namespace kvd::startup {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

TEST(StartJob, TheOneJobSwitchesAndTheWaitAfterAnUpdate) {
  using K = StartJob::Kind;
  struct Case {
    V args;
    K kind;
    // The argument behind --simge-yaz is taken as it stands, even when it is empty or looks like a
    // switch. An empty folder is also expected where no folder was given, so only kind tells
    // {"--simge-yaz", ""} from a bare --simge-yaz.
    std::string folder;
    // Set only when the whole value is a number that fits 32 bits: "+1234" gives 1234 and
    // 4294967295 is kept, while 4294967296, "-5" and "12a" give nothing. A job also drops it, as
    // 42 beside --tarayici-kur shows.
    std::optional<std::uint32_t> wait;
  } cases[] = {
      {{"prog"}, K::None, "", std::nullopt},
      {{"prog", "--simge-yaz", "/tmp/icons"}, K::WriteIcons, "/tmp/icons", std::nullopt},
      {{"prog", "--simge-yaz"}, K::None, "", std::nullopt},
      {{"prog", "--simge-yaz", ""}, K::WriteIcons, "", std::nullopt},
      {{"prog", "--simge-yaz", "--tarayici-kur"}, K::WriteIcons, "--tarayici-kur", std::nullopt},
      {{"prog", "--tarayici-kur", "--simge-yaz", "d"}, K::WriteIcons, "d", std::nullopt},
      {{"prog", "--tarayici-kur"}, K::InstallBrowser, "", std::nullopt},
      {{"prog", "x", "--tarayici-kur", "y"}, K::InstallBrowser, "", std::nullopt},
      {{"prog", "--Simge-Yaz", "d", "--tarayici-kur=1"}, K::None, "", std::nullopt},
      {{"prog", "--simge-yaz", "a", "--simge-yaz", "b"}, K::WriteIcons, "a", std::nullopt},
      {{"prog", "--guncellendi", "+1234"}, K::None, "", 1234},
      {{"prog", "--guncellendi", "4294967295"}, K::None, "", 4294967295u},
      {{"prog", "--guncellendi", "4294967296"}, K::None, "", std::nullopt},
      {{"prog", "--guncellendi", "99999999999"}, K::None, "", std::nullopt},
      {{"prog", "--guncellendi", "-5"}, K::None, "", std::nullopt},
      {{"prog", "--guncellendi", "12a"}, K::None, "", std::nullopt},
      {{"prog", "--guncellendi", ""}, K::None, "", std::nullopt},
      {{"prog", "--guncellendi"}, K::None, "", std::nullopt},
      {{"prog", "--guncellendi", "--guncellendi", "7"}, K::None, "", std::nullopt},
      {{"prog", "--guncellendi", "42", "--tarayici-kur"}, K::InstallBrowser, "", std::nullopt},
  };
  for (const auto& c : cases) {
    StartJob job = read_start_job(c.args);
    std::string line;
    // Brackets keep an empty argument visible in a failure message: {"prog", ""} prints as
    // [prog][].
    for (const auto& a : c.args) line += "[" + a + "]";
    EXPECT_EQ(job.kind, c.kind) << line;
    EXPECT_EQ(job.icon_folder, fs::path(c.folder)) << line;
    EXPECT_EQ(job.wait_for, c.wait) << line;
  }
}

TEST(SwitchValues, EveryPairInOrderAndAValueMayLookLikeASwitch) {
  EXPECT_EQ(switch_values(V{"p", "--indir", "a", "x", "--indir", "b", "--indir"}, "--indir"), (V{"a", "b"}));
  // The second --indir counts twice, as the value of the first and as a switch with the value "c".
  // The scan therefore has to move on by one argument, not by a pair.
  EXPECT_EQ(switch_values(V{"p", "--indir", "--indir", "c"}, "--indir"), (V{"--indir", "c"}));
  EXPECT_EQ(switch_values(V{"p", "--INDIR", "a"}, "--indir"), V{});
  EXPECT_EQ(switch_value(V{"--buraya", "/d"}, "--buraya"), "/d");  // the program's own place counts
  EXPECT_FALSE(switch_value(V{"p", "--buraya"}, "--buraya"));
}

struct Requests : ::testing::Test {
  kvd::test::TempDir dir{"kvd-args"};
  std::optional<std::string> clip;

  // Binary mode keeps CRLF, NUL bytes and exact sizes as given. The temporary stream closes at the
  // end of its statement, so the text is on disk before the path is returned; a name used again
  // overwrites the earlier file.
  fs::path file(const std::string& name, const std::string& text) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::vector<Request> run(const V& args) {
    // Reads clip when the callback runs, so a test can change it between two calls of run.
    return args_to_requests(args, [this] { return clip; });
  }
  static Request req(std::string cmd, std::string url = "", std::string folder = "") {
    Request r;
    r.cmd = std::move(cmd);
    r.url = std::move(url);
    r.folder = std::move(folder);
    return r;
  }
};

TEST_F(Requests, FolderSwitchTakesTheClipboardLinks) {
  clip = "see https://a.example/one.zip and\nftp://files.example/two.iso.";
  // Two links become one "bulk" request, joined by a newline, with the surrounding words and the
  // closing full stop gone. A single link becomes "add" instead.
  EXPECT_EQ(run({"p", "--buraya", "/srv/in"}),
            (std::vector{req("bulk", "https://a.example/one.zip\nftp://files.example/two.iso", "/srv/in")}));
  clip = "only https://a.example/one.zip";
  EXPECT_EQ(run({"p", "--buraya", "/srv/in"}), (std::vector{req("add", "https://a.example/one.zip", "/srv/in")}));
  clip = std::nullopt;  // empty, or a picture
  EXPECT_EQ(run({"p", "--buraya", "/srv/in"}), (std::vector{req("noclip")}));
  clip = "no links here";
  EXPECT_EQ(run({"p", "--buraya", "/srv/in"}), (std::vector{req("noclip")}));
}

TEST_F(Requests, ListFileLinksAndItsSizeLimit) {
  auto one = file("one.txt", "download:\r\nhttps://a.example/file.bin\r\nthanks");
  EXPECT_EQ(run({"p", "--liste", one.string()}), (std::vector{req("add", "https://a.example/file.bin")}));
  std::string head = "https://a.example/x.bin\n";
  // The limit is 8 << 20 = 8388608 bytes. The head takes 24 of them, so 8388584 spaces fill the
  // file exactly; one more and the whole list is refused, although its link stands at the very
  // start.
  auto exact = file("exact.txt", head + std::string((8u << 20) - head.size(), ' '));
  EXPECT_EQ(run({"p", "--liste", exact.string()}), (std::vector{req("add", "https://a.example/x.bin")}));
  auto over = file("over.txt", head + std::string((8u << 20) - head.size() + 1, ' '));
  EXPECT_EQ(run({"p", "--liste", over.string()}), (std::vector{req("noclip")}));
  EXPECT_EQ(run({"p", "--liste", (dir / "missing.txt").string()}), (std::vector{req("noclip")}));
  EXPECT_EQ(run({"p", "--liste", dir.path().string()}), (std::vector{req("noclip")}));
}

TEST_F(Requests, ShortcutTakesTheFirstUrlLine) {
  struct Case {
    // The key must be upper-case URL and its first line decides, even when blank: a good address
    // on a later line is not used. Spaces around the address are trimmed, but one inside it or an
    // upper-case scheme refuses it. The explicit length 16 keeps the NUL bytes, which would
    // otherwise end the string after "U".
    std::string text;
    std::string url;  // empty: noclip
  } cases[] = {
      {"[InternetShortcut]\r\nURL=https://a.example/f.zip\r\n", "https://a.example/f.zip"},
      {"[Desktop Entry]\nType=Link\nName=f\nURL=  ftp://h.example/f.iso  \n", "ftp://h.example/f.iso"},
      {"[InternetShortcut]\nurl=https://a.example/f.zip\n", ""},
      {"[InternetShortcut]\nURL=   \nURL=https://a.example/f.zip\n", ""},
      {"URL=HTTP://A.EXAMPLE/F.ZIP\n", ""},
      {"URL=https://a.example/has space\n", ""},
      {std::string("U\0R\0L\0=\0h\0t\0t\0p\0", 16), ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto path = file("s.url", c.text);
    auto want = c.url.empty() ? req("noclip") : req("add", c.url);
    EXPECT_EQ(run({"p", "--kisayol", path.string()}), std::vector{want}) << c.text;
  }
}

TEST_F(Requests, OnlyOneSwitchCountsAndBareSwitchesGiveNothing) {
  clip = "https://clip.example/c.bin";
  auto list = file("l.txt", "https://list.example/l.bin");
  // The folder switch beats the list file in either order, and the list file beats the shortcut,
  // so rank decides and not position.
  auto folder_wins = std::vector{req("add", "https://clip.example/c.bin", "/d")};
  EXPECT_EQ(run({"p", "--liste", list.string(), "--buraya", "/d"}), folder_wins);
  EXPECT_EQ(run({"p", "--buraya", "/d", "--liste", list.string()}), folder_wins);
  auto shortcut = file("s.url", "URL=https://short.example/s.bin");
  EXPECT_EQ(run({"p", "--kisayol", shortcut.string(), "--liste", list.string()}),
            (std::vector{req("add", "https://list.example/l.bin")}));
  EXPECT_TRUE(run({"p"}).empty());
  EXPECT_TRUE(run({}).empty());
  EXPECT_TRUE(run({"p", "--indir", "https://x.example/a.bin"}).empty());
  EXPECT_TRUE(run({"p", "--liste"}).empty());
  // "--buraya" is the value here, the name of a shortcut file that is not there.
  EXPECT_EQ(run({"p", "--kisayol", "--buraya"}), (std::vector{req("noclip")}));
}

}  // namespace
}  // namespace kvd::startup
