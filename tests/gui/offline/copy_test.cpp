// An offline copy of a small site on nginx: what is fetched, where it lands, how
// its links are rewritten, and that the copy works from disk with no network.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <stop_token>

#include "base/names.h"
#include "gui/offline/copy.h"
#include "gui/png/png.h"
#include "gui/png/png_reader.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"

namespace kvd::offline {
namespace {

namespace fs = std::filesystem;
using test::Nginx;

void put_png(const fs::path& p, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  constexpr std::uint32_t n = 64;
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t i = 0; i < n * n; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
  auto bytes = encode_png(rgba, n);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Site {
  Nginx nginx{[] {
    test::NginxOptions o;
    // Pages without a content type where the address says so.
    o.main.directives =
        "location /typeless/ { default_type \"\"; types { } }\n"
        "location ~ \\.php$ { types { } default_type text/html; }\n";
    o.extra.push_back({});
    return o;
  }()};
  fs::path root = nginx.root();
  std::string other = nginx.extra_url(0, "/");

  Site() {
    test::write_file(root / "index.html",
        "<!doctype html><html><head><title>Start</title>"
        "<link REL=\"StyleSheet\" href=\"css/site.css?v=2\"><link rel=\"alternate stylesheet\" href=\"css/alt.css\"><link rel=canonical href=\"/index.html\">"
        "<style>#box{background:url(img/bg.png)}</style></head><body>"
        "<img id=logo src=\"img/logo.png\" width=64 height=64>"
        "<div id=box style=\"width:64px;height:64px\"></div>"
        "<div style=\"display:none\"><a href=\"about.html#team\">About</a> <a href=\"index.html\">Home</a> <a href=\"./\">Again</a>"
        "<a href=\"files/data.zip\">zip</a> <a href=\"" + other + "other.html\">other</a>"
        "<a href=\"excluded/secret.html\">secret</a> <a href=\"missing.html\">gone</a>"
        "<a href=\"deep/level1.html\">level 1</a><a href=\"q.php?a=1&amp;b=2\">query</a> <a href=\"typeless/page\">typeless</a>"
        "<iframe src=\"frame.html\"></iframe> <a href=\"JavaScript:void(0)\">js</a>"
        "<img src=\"" + other + "pic.png\">"
        "<script>var s = '<a href=\"script.html\">';</script><!-- <img src=\"comment.png\"> -->"
        "</div></body></html>");
    test::write_file(root / "about.html",
        "<html><body><a href=\"index.html\">back</a><a href=\"deep/level1.html\">deeper</a></body></html>");
    test::write_file(root / "deep/level1.html", "<html><body><a href=\"level2.html\">down</a></body></html>");
    test::write_file(root / "deep/level2.html", "<html><body>level 2</body></html>");
    test::write_file(root / "q.php", "<html><body>query page</body></html>");
    test::write_file(root / "typeless/page", "<html><body><img src=\"../img/logo.png\"></body></html>");
    test::write_file(root / "css/site.css", "body{background:#2040c0;margin:0} h1{background:url(\"../img/h.png\")}");
    test::write_file(root / "css/alt.css", "body{background:#000}");
    test::write_file(root / "excluded/secret.html", "secret");
    test::write_file(root / "frame.html", "frame");
    test::write_file(root / "files/data.zip", "PK");
    put_png(root / "img/logo.png", 230, 30, 30);
    put_png(root / "img/bg.png", 20, 200, 40);
    put_png(root / "img/h.png", 0, 0, 0);
    put_png(root / "pic.png", 250, 250, 0);
    test::write_file(root / "other.html", "other");
  }

  OfflineRequest request(const fs::path& folder, std::uint32_t depth) const {
    OfflineRequest r;
    r.start = nginx.url("/index.html");
    r.depth = depth;
    r.same_site = true;
    r.exclude = "*/excluded/*";
    r.folder = folder;
    // Each fetch names in its cookie the address its options were made for.
    r.options_for = [](std::string_view address) {
      DownloadOptions o;
      o.retries = 0;
      o.headers = {{"Cookie", "for=" + std::string(address)}};
      return o;
    };
    return r;
  }
};

std::string host_folder(const Nginx& nginx, std::size_t i) {
  return "127.0.0.1_" + std::to_string(i == 0 ? nginx.port() : nginx.extra_port(i - 1));
}

TEST(OfflineCopy, CopiesPagesAndResourcesAndRewritesTheirLinks) {
  Site site;
  test::TempDir out("kvd-offline");
  OfflineProgress progress;
  int repaints = 0;
  auto outcome = make_offline_copy(site.request(out.path(), 1), progress, [&] { ++repaints; }, {});
  ASSERT_TRUE(outcome) << outcome.error().fmt();
  const fs::path host = out.path() / host_folder(site.nginx, 0);
  const fs::path other = out.path() / host_folder(site.nginx, 1);
  EXPECT_EQ(outcome->start_file, host / "index.html");
  // index, about, q.php (with its query mark), typeless/page, deep/level1; missing.html fails.
  EXPECT_EQ(outcome->pages, 5u);
  EXPECT_EQ(outcome->errors, 1u);
  EXPECT_GT(repaints, 0);
  EXPECT_EQ(progress.pages.load(), outcome->pages);

  for (const char* file : {"about.html", "deep/level1.html", "typeless/page.html", "css/site_52e3086a.css", "css/alt.css",
                           "img/logo.png", "img/bg.png", "img/h.png"})
    EXPECT_TRUE(fs::exists(host / file)) << file;
  EXPECT_TRUE(fs::exists(other / "pic.png")) << "resources come from any host";
  for (const char* file : {"deep/level2.html", "excluded/secret.html", "frame.html", "files/data.zip", "script.html",
                           "comment.png"})
    EXPECT_FALSE(fs::exists(host / file)) << file;
  EXPECT_FALSE(fs::exists(other / "other.html")) << "same site: another port is another site";

  const std::string index = test::read_file(host / "index.html");
  for (const std::string& expected : std::vector<std::string>{
           "href=\"css/site_52e3086a.css\"", "href=\"" + site.nginx.url("/index.html") + "\"",  // canonical
        "url(img/bg.png)", "src=\"img/logo.png\"", "href=\"about.html#team\"", "href=\"index.html\"",
        "href=\"" + site.nginx.url("/files/data.zip") + "\"", "href=\"" + site.other + "other.html\"",
        "href=\"" + site.nginx.url("/excluded/secret.html") + "\"", "href=\"missing.html\"",
        "src=\"" + site.nginx.url("/frame.html") + "\"", "href=\"JavaScript:void(0)\"",
        "src=\"../" + host_folder(site.nginx, 1) + "/pic.png\"", "href=\"script.html\"", "src=\"comment.png\"",
        "href=\"q.php_d3bb1579.html\""})
    EXPECT_NE(index.find(expected), std::string::npos) << expected << "\n" << index;
  const std::string level1 = test::read_file(host / "deep/level1.html");
  EXPECT_NE(level1.find("href=\"" + site.nginx.url("/deep/level2.html") + "\""), std::string::npos)
      << "too deep: the absolute address";
  EXPECT_NE(test::read_file(host / "css/site_52e3086a.css").find("url(\"../img/h.png\")"), std::string::npos);

  // Every request went out with the options of its own address, none with the start page's.
  for (const auto& line : site.nginx.access_log()) {
    const std::string own = line.target == "/pic.png" ? site.other + "pic.png" : site.nginx.url(line.target);
    EXPECT_EQ(line.cookie, "for=" + own) << line.target;
  }
}

// A write that fails is the disk's fault, not the server's: counted apart from
// the fetches that failed, its reason kept. A copy that wrote nothing fails (with
// that reason, or as cancelled when it was stopped first), so no "Open copy"
// points at a missing file. A path taken by a plain file blocks writes for root too.
TEST(OfflineCopy, WriteFailuresAreToldApartAndACopyThatWroteNothingFails) {
  Site site;
  const struct {
    const char* what;
    const char* blocked;  // inside the chosen folder; "" blocks the chosen folder itself
    bool stopped;
  } cases[] = {
      {"a folder that cannot be written", "", false},
      {"the images cannot be written", "img", false},
      {"stopped before the first fetch", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir out("kvd-offline-write");
    const fs::path folder = out.path() / "copy";
    const fs::path host = folder / host_folder(site.nginx, 0);
    if (c.blocked && *c.blocked) fs::create_directories(host);
    if (c.blocked) test::write_file(*c.blocked ? host / c.blocked : folder, "a file where a folder would go");
    std::stop_source stop;
    if (c.stopped) stop.request_stop();
    OfflineProgress progress;
    const std::size_t asked = site.nginx.access_log().size();
    auto outcome = make_offline_copy(site.request(folder, 1), progress, {}, stop.get_token());
    if (c.stopped) {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().has_key("err.cancelled")) << outcome.error().fmt();
      EXPECT_EQ(site.nginx.access_log().size(), asked) << "nothing fetched";
      continue;
    }
    if (!*c.blocked) {
      ASSERT_FALSE(outcome) << outcome->pages << " pages, " << outcome->errors << " fetches failed";
      EXPECT_TRUE(outcome.error().has_key("err.file")) << outcome.error().fmt();
      EXPECT_GT(site.nginx.access_log(asked + 1).size(), asked) << "the start page was fetched";
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error().fmt();
    EXPECT_EQ(outcome->pages, 5u);
    EXPECT_EQ(outcome->errors, 1u) << "missing.html, the one address that could not be fetched";
    EXPECT_EQ(outcome->write_errors, 3u) << "logo.png, bg.png and h.png";
    ASSERT_TRUE(outcome->write_error);
    EXPECT_TRUE(outcome->write_error->has_key("err.file")) << outcome->write_error->fmt();
    EXPECT_TRUE(fs::exists(host / "css/alt.css"));
  }
}

// A page whose links would leave the copy's folder once decoded: dot segments
// and escaped separators, in links, images, style sheets and a style block. Each
// such address is skipped (counted once, never fetched, its links kept absolute)
// and nothing lands outside the folder; links the depth rule drops anyway are not
// counted. A drive or a device name in a path is no escape: it is copied under
// the renamed file ("_con.html").
TEST(OfflineCopy, OnlyAddressesThatWouldLeaveTheFolderAreSkipped) {
  Nginx nginx;
  const fs::path root = nginx.root();
  test::write_file(root / "index.html",
      "<html><head><link rel=stylesheet href=\"..%5c..%5cwin.css\">"
      "<style>b{background:url(%2e%2e/%2e%2e/up.png)}</style></head><body>"
      "<a href=\"%2e%2e/%2e%2e/up.html\">up</a> <a href=\"..%2f..%2fclimb.html\">climb</a>"
      "<a href=\"/C:/Windows/drive.html\">drive</a> <a href=\"con.html\">device</a> <a href=\"con.html#x\">again</a>"
      "<img src=\"%2Fetc%2Fabs.png\"> <img src=\"aux.png\"> <img src=\"ok.png\"> <a href=\"ok.html\">fine</a>"
      "</body></html>");
  test::write_file(root / "ok.html", "<html><body><a href=\"lpt1.html\">too deep to count</a></body></html>");
  for (const char* file : {"ok.png", "con.html", "aux.png", "lpt1.html", "C:/Windows/drive.html"})
    test::write_file(root / file, "x");

  test::TempDir out("kvd-offline-leave");
  const fs::path folder = out.path() / "copy";
  OfflineRequest request;
  request.start = nginx.url("/index.html");
  request.depth = 1;
  request.folder = folder;
  request.options_for = [](std::string_view) {
    DownloadOptions o;
    o.retries = 0;
    return o;
  };
  OfflineProgress progress;
  auto outcome = make_offline_copy(request, progress, {}, {});
  ASSERT_TRUE(outcome) << outcome.error().fmt();
  EXPECT_EQ(outcome->pages, 4u) << "index, ok, drive and con";
  EXPECT_EQ(outcome->files, 2u) << "ok.png and aux.png";
  EXPECT_EQ(outcome->errors, 0u) << "a refusal is no failure";
  // up.html, climb.html, abs.png, win.css, up.png.
  EXPECT_EQ(outcome->skipped, 5u);

  std::set<std::string> asked;
  for (const auto& line : nginx.access_log(6)) asked.insert(line.target);
  EXPECT_EQ(asked, (std::set<std::string>{"/index.html", "/ok.html", "/ok.png", "/C:/Windows/drive.html", "/con.html",
                                          "/aux.png"}));
  for (const auto& entry : fs::recursive_directory_iterator(out.path()))
    EXPECT_TRUE(entry.path() == folder || entry.path().string().starts_with(folder.string() + "/")) << entry.path();
  const fs::path site = outcome->start_file.parent_path();
  for (const char* renamed : {"_con.html", "_aux.png", "C_/Windows/drive.html"})
    EXPECT_EQ(test::read_file(site / renamed), "x") << renamed;

  const std::string index = test::read_file(outcome->start_file);
  const std::vector<std::string> kept = {
      "href=\"" + nginx.url("/..%5c..%5cwin.css") + "\"", "url(" + nginx.url("/%2e%2e/%2e%2e/up.png") + ")",
      "href=\"" + nginx.url("/%2e%2e/%2e%2e/up.html") + "\"", "src=\"" + nginx.url("/%2Fetc%2Fabs.png") + "\"",
      "href=\"C_/Windows/drive.html\"", "href=\"_con.html\"", "href=\"_con.html#x\"", "src=\"_aux.png\"",
      "src=\"ok.png\"", "href=\"ok.html\""};
  for (const auto& link : kept) EXPECT_NE(index.find(link), std::string::npos) << link << "\n" << index;

  // A start address that would leave fails the copy before anything is fetched or written.
  request.start = nginx.url("/%2e%2e/index.html");
  request.folder = out.path() / "start";
  auto refused = make_offline_copy(request, progress, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().has_key("err.bad_url"));
  EXPECT_FALSE(fs::exists(request.folder));
  EXPECT_EQ(nginx.access_log().size(), 6u);
}

// Every local link of every written page names a file of the copy: nothing
// reaches outside the folder, and the page draws from disk with the network cut.
TEST(OfflineCopy, TheCopyOpensFromDiskWithoutANetwork) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  Site site;
  test::TempDir out("kvd-offline-view");
  OfflineProgress progress;
  auto outcome = make_offline_copy(site.request(out.path(), 1), progress, {}, {});
  ASSERT_TRUE(outcome) << outcome.error().fmt();

  const fs::path folder = fs::weakly_canonical(out.path());
  const std::regex link(R"((?:href|src)="([^"]*)\")");
  std::size_t checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".html") continue;
    const std::string text = test::read_file(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      std::string value = (*it)[1];
      if (value.starts_with("http") || value.starts_with("JavaScript:") || value == "missing.html") continue;
      value = value.substr(0, value.find('#'));
      const fs::path target = fs::weakly_canonical(entry.path().parent_path() / percent_decode(value));
      EXPECT_TRUE(target.string().starts_with(folder.string())) << value;
      // The page's own script and comment are kept as they were.
      if (value == "script.html" || value == "comment.png") continue;
      EXPECT_TRUE(fs::is_regular_file(target)) << entry.path() << " -> " << value;
      ++checked;
    }
  }
  EXPECT_GE(checked, 8u);

  site.nginx.stop();
  const fs::path shot = out.path() / "shot.png";
  test::TempDir profile("kvd-offline-chromium");
  int rc = test::run_program({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                              "--user-data-dir=" + profile.path().string(), "--proxy-server=127.0.0.1:9",
                              "--proxy-bypass-list=<-loopback>", "--hide-scrollbars", "--window-size=400,300",
                              "--screenshot=" + shot.string(), "file://" + outcome->start_file.string()});
  ASSERT_EQ(rc, 0);
  std::ifstream in(shot, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::string why;
  auto png = test::decode_png(bytes, &why);
  ASSERT_TRUE(png) << why;
  fs::create_directories(fs::path(KVD_BINARY_DIR) / "test-shots");
  fs::copy_file(shot, fs::path(KVD_BINARY_DIR) / "test-shots" / "offline-copy.png", fs::copy_options::overwrite_existing);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &png->rgba[(y * png->width + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(30, 30), (std::array<int, 3>{230, 30, 30})) << "the logo, from disk";
  EXPECT_EQ(pixel(30, 100), (std::array<int, 3>{20, 200, 40})) << "the style block's image";
  EXPECT_EQ(pixel(390, 290), (std::array<int, 3>{0x20, 0x40, 0xc0})) << "the style sheet's background";
}

}  // namespace
}  // namespace kvd::offline
