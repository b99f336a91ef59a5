/*
 * Follows the server list from text to disk: parsing and its fault texts, writing back, the choice
 * at load between the file and the built-in list, and the refresh that fetches a new list from
 * nginx over TLS. The parsing tests work on strings alone; loading and refreshing work on
 * vpn_sunucular.json in a temporary folder. A refresh runs on its own thread, leaves its result in
 * a shared slot and calls back for a repaint, and the fixture waits for that before it takes the
 * result.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/files.h"
#include "gui/vpn/server_list.h"
#include "http/connector.h"
#include "support/files.h"
#include "support/nginx.h"

namespace kvd::vpn {
namespace {

namespace fs = std::filesystem;

// Wraps the fields of one server in a whole list, so that a row shows only what it is about.
std::string one_server(std::string_view fields) { return R"({"version":5,"servers":[{)" + std::string(fields) + "}]}"; }

TEST(ServerList, BuiltinListIsWhatTheWriterMakesForItsVersionAndDate) {
  List builtin{4, "2026-12-09", {}};
  EXPECT_EQ(write_vpn_list(builtin), builtin_list_text());
  // The fixed size pins the text itself: the comparison above would still hold if the writer and
  // the built-in text changed together.
  EXPECT_EQ(builtin_list_text().size(), 63u);
  EXPECT_EQ(parse_vpn_list(builtin_list_text()), builtin);
}

TEST(ServerList, ReadsEveryFieldAndWritesThemBackInOrder) {
  // The keys are out of field order and "extra" is unknown; neither may disturb the reading.
  const std::string text = R"({"servers":[{"public":true,"name":"Frankfurt","type":"socks5","host":"fra.example.net",
      "port":1080,"sites":["*.example","a.org"],"note":"n","country":"DE","extra":[1,2]}],"version":7,"updated":"x"})";
  auto list = parse_vpn_list(text);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->version, 7u);
  ASSERT_EQ(list->servers.size(), 1u);
  const Server& s = list->servers[0];
  EXPECT_EQ(s, (Server{"Frankfurt", "socks5", "fra.example.net", 1080, {"*.example", "a.org"}, "n", "DE", true}));
  const std::string written = write_vpn_list(*list);
  // The writer goes by field order, not by the order read: "public" came first in the input and is
  // written after "country".
  EXPECT_LT(written.find("\"name\""), written.find("\"type\""));
  EXPECT_LT(written.find("\"country\""), written.find("\"public\""));
  EXPECT_TRUE(written.ends_with("}\n"));
  // Nothing the list holds is lost on the way out and back in; "extra" never became part of it.
  EXPECT_EQ(parse_vpn_list(written), list);
  // The array form of a record: the values in field order.
  auto arrays = parse_vpn_list(R"([6, "d", [["A", "http", "h", 80]]])");
  ASSERT_TRUE(arrays) << arrays.error();
  // Only four values were given, so the fields after the port keep their defaults: no sites, empty
  // note and country, not public.
  EXPECT_EQ(arrays->servers.at(0), (Server{"A", "http", "h", 80, {}, "", "", false}));
}

// A fault starts with the server's place, counted from 1, and its name as written. Names are
// compared without outer spaces and letter case, so "Bir" and " bIR " clash; "İ" folds to "i" plus
// a combining dot, which takes Unicode folding, not ASCII. Type and host get no such leniency:
// "SOCKS5" and "h " are refused. A missing port is reported just like port 0.
TEST(ServerList, RefusesWithTheFirstFaultAndItsLabel) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {one_server(R"("name":"  ","type":"http","host":"h","port":1)"), "1. kayıt (  ): ad boş"},
      {R"({"servers":[{"name":"Bir","type":"http","host":"h","port":1},{"name":" bIR ","type":"http","host":"h","port":1}]})",
       "2. kayıt ( bIR ): aynı ad iki kez"},
      {R"({"servers":[{"name":"İstanbul","type":"http","host":"h","port":1},{"name":"i̇stanbul","type":"http","host":"h","port":1}]})",
       "2. kayıt (i̇stanbul): aynı ad iki kez"},
      {one_server(R"("name":"A","type":"SOCKS5","host":"h","port":1)"),
       "1. kayıt (A): type \"socks5\" ya da \"http\" olmalı"},
      {one_server(R"("name":"A","type":"socks4","host":"h","port":1)"),
       "1. kayıt (A): type \"socks5\" ya da \"http\" olmalı"},
      {one_server(R"("name":"A","type":"http","host":"user@h","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":"h/path","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":"h ","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":"h?q","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":" ","port":1)"), "1. kayıt (A): host geçersiz"},
      // Whatever could end the host or add to it where it is used.
      {one_server(R"("name":"A","type":"http","host":"h\r\nX: 1","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":"h\u0000x","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":"h\tx","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":"h:8080","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":"h\\x","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":"h%2fx","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":"h\"x","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":"ş.example","port":1)"), "1. kayıt (A): host geçersiz"},
      {one_server(R"("name":"A","type":"http","host":"h","port":0)"), "1. kayıt (A): port 1-65535 olmalı"},
      {one_server(R"("name":"A","type":"http","host":"h")"), "1. kayıt (A): port 1-65535 olmalı"},
      // Only the first bad server is reported.
      {R"({"servers":[{"name":"A","type":"ftp","host":"h","port":1},{"name":"B","type":"http","host":"h","port":1},{"name":"C"}]})",
       "1. kayıt (A): type \"socks5\" ya da \"http\" olmalı"},
  };
  for (const auto& c : cases) {
    auto list = parse_vpn_list(c.text);
    // Stops here on success, because there would be no error to read below.
    ASSERT_FALSE(list) << c.text;
    EXPECT_EQ(list.error(), c.error) << c.text;
  }
}

// These fail while the text is being read, before the rules for servers apply. Port 65536 belongs
// here, one above the largest 16-bit number, whereas port 0 is readable and gets the port message
// in the test above.
TEST(ServerList, TextThatIsNoListIsBrokenJsonWithItsPosition) {
  for (std::string text : {one_server(R"("name":"A","type":"http","host":"h","port":65536)"),
                           std::string(R"({"version":4} x)"), std::string(R"({"version":4,"version":5})"),
                           std::string(R"({"version":"4"})"), std::string(R"({"servers":[{"public":1}]})"),
                           std::string("")}) {
    auto list = parse_vpn_list(text);
    ASSERT_FALSE(list) << text;
    EXPECT_TRUE(list.error().starts_with("JSON bozuk: ")) << list.error();
    // The message carries the position, so a fault in a hand-edited file can be found.
    EXPECT_NE(list.error().find(" at line "), std::string::npos) << list.error();
  }
}

TEST(ServerList, LoadingReplacesOnlyAMissingOrOlderFile) {
  test::TempDir dir("kvd-vpn");
  // Not created here, so the first load has to make the folder as well as the file.
  const fs::path data = dir / "data";
  const fs::path file = data / "vpn_sunucular.json";

  // Missing: the built-in list, written (the data folder made).
  LoadedList loaded = load_vpn_list(data);
  EXPECT_FALSE(loaded.error);
  EXPECT_EQ(loaded.list.version, 4u);
  EXPECT_EQ(test::read_file(file), builtin_list_text());

  // Older (no version counts as 0): replaced.
  test::write_file(file, R"({"servers":[{"name":"A","type":"http","host":"h","port":1}]})");
  loaded = load_vpn_list(data);
  EXPECT_FALSE(loaded.error);
  // The file's server is gone: without a version the file counts as 0, below the built-in 4, and
  // is replaced whole.
  EXPECT_TRUE(loaded.list.servers.empty());
  EXPECT_EQ(test::read_file(file), builtin_list_text());

  // Version 4 with servers: used as it is, the file untouched.
  const std::string own = R"({"version":4,"servers":[{"name":"A","type":"http","host":"h","port":3128}]})";
  test::write_file(file, own);
  loaded = load_vpn_list(data);
  EXPECT_FALSE(loaded.error);
  ASSERT_EQ(loaded.list.servers.size(), 1u);
  EXPECT_EQ(loaded.list.servers[0].port, 3128);
  EXPECT_EQ(test::read_file(file), own);

  // Invalid: an empty list and the reason; the file kept.
  const std::string bad = R"({"version":9,"servers":[{"name":"A","type":"http","host":"h"}]})";
  test::write_file(file, bad);
  loaded = load_vpn_list(data);
  EXPECT_EQ(loaded.error, "1. kayıt (A): port 1-65535 olmalı");
  // The caller gets an empty list, neither the built-in one nor the part that could be read.
  EXPECT_EQ(loaded.list, List{});
  EXPECT_EQ(test::read_file(file), bad);
}

TEST(ServerList, AFileThatCannotBeReadIsKept) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  test::TempDir dir("kvd-vpn");
  const fs::path file = dir / "vpn_sunucular.json";
  // Differs from the built-in text, which has a date, so an overwrite would show in the last
  // check.
  const std::string own = R"({"version":4,"servers":[]})";
  test::write_file(file, own);
  // The file exists but cannot be opened. Taking that for "missing" would replace the user's list
  // with the built-in one.
  fs::permissions(file, fs::perms::none);
  LoadedList loaded = load_vpn_list(dir.path());
  EXPECT_TRUE(loaded.error);
  // Readable again, or the test itself could not look at the content.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::read_file(file), own);
}

// Refreshes against nginx over TLS: the list is served, refused or missing.
class Refresh : public ::testing::Test {
 protected:
  // Makes the https client accept the test authority's certificates. It runs once, before the
  // first refresh of this suite.
  static void SetUpTestSuite() { http::trust_extra_ca_file(test::TestCa::shared().ca_file().string()); }

  test::TempDir dir{"kvd-vpn"};
  // The options are built in a lambda because nginx needs them when the member is constructed.
  test::Nginx nginx{[] {
    test::NginxOptions o;
    o.main.tls = true;
    return o;
  }()};

  struct Outcome {
    RefreshResult result;
    bool repainted = false;
  };
  // Runs one refresh to its end and returns what it left in the slot. The callback refers to
  // locals of this function, so the thread must be joined before returning.
  Outcome run(const std::string& address, bool automatic = false) {
    // Shared with the job, so the slot outlives whichever side finishes first.
    auto slot = std::make_shared<RefreshSlot>();
    std::mutex m;
    std::condition_variable cv;
    bool repainted = false;
    DownloadOptions options;
    options.timeout = std::chrono::seconds(10);
    options.retries = 1;
    RefreshJob job{address, options, automatic, dir / "data", slot, [&] {
                     std::lock_guard lock(m);
                     repainted = true;
                     cv.notify_all();
                   }};
    // No delay before the fetch, so automatic runs do not slow the test.
    job.startup_wait = std::chrono::milliseconds(0);
    // The lambda is mutable so that the job it owns can be moved on into the refresh.
    std::thread t([job = std::move(job)]() mutable { vpn_refresh_thread(std::move(job)); });
    {
      std::unique_lock lock(m);
      // The flag is tested as well as the signal, since the repaint may come before this wait
      // begins. The limit is well above the 10 second download timeout.
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return repainted; });
    }
    // After the join nothing else touches `repainted`, so it can be read below without the lock.
    t.join();
    auto r = slot->take();
    EXPECT_TRUE(r);
    // An empty slot becomes an ordinary fault, so the caller's checks fail cleanly instead of
    // reading a result that is not there.
    return {r ? std::move(*r) : RefreshResult(std::unexpected("no result")), repainted};
  }
  fs::path file() const { return dir / "data" / "vpn_sunucular.json"; }
};

TEST_F(Refresh, AValidListIsSavedAndHandedOver) {
  test::write_file(nginx.root() / "list.json",
                   R"({"version":9,"updated":"2027-01-02","servers":[{"name":"A","type":"socks5","host":"a.example","port":1080,"sites":["x.org"]},
                       {"name":"B","type":"http","host":"b.example","port":3128,"public":true}]})");
  // Run as an automatic refresh; the other tests use one that was asked for.
  Outcome o = run(nginx.url("/list.json"), true);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_TRUE(o.repainted);
  EXPECT_EQ(o.result->servers.size(), 2u);
  EXPECT_TRUE(o.result->servers[1].is_public);
  EXPECT_EQ(parse_vpn_list(test::read_file(file())), *o.result);
  // The file holds the writer's own form of the list, not the bytes that were served.
  EXPECT_EQ(test::read_file(file()), write_vpn_list(*o.result));
  // No temporary file may remain beside the list after a successful save.
  EXPECT_FALSE(fs::exists(dir / "data" / "vpn_sunucular.json.tmp"));
}

TEST_F(Refresh, ARefusedOrMissingListLeavesTheFileAsItWas) {
  const std::string before = std::string(builtin_list_text());
  test::write_file(file(), before);
  // Version 9 is newer than the file's 4, but one bad host is enough to refuse the whole list.
  test::write_file(nginx.root() / "bad.json", R"({"version":9,"servers":[{"name":"A","type":"http","host":"h/x","port":1}]})");
  test::write_file(nginx.root() / "junk.json", "<html>not a list</html>");
  // Only part of the message is compared, because the JSON fault goes on with details and a
  // position.
  struct Case {
    std::string address;
    std::string error_part;
  } cases[] = {
      {nginx.url("/bad.json"), "1. kayıt (A): host geçersiz"},
      {nginx.url("/junk.json"), "JSON bozuk: "},
      {nginx.url("/missing.json"), "404"},
      // The same server in plain http under another name: refused before any request.
      {"http://127.0.0.2:" + std::to_string(nginx.port()) + "/bad.json", "adres https olmalı"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.address);
    ASSERT_FALSE(o.result) << c.address;
    EXPECT_NE(o.result.error().find(c.error_part), std::string::npos) << o.result.error();
    EXPECT_TRUE(o.repainted);
    // Checked after each address, so the row that changed the file is the one that fails.
    EXPECT_EQ(test::read_file(file()), before);
  }
  // Here the message is compared whole: a refused address gives this text and nothing more.
  EXPECT_EQ(run("http://example.org/list.json").result.error(), "adres https olmalı");
  // Three requests reached nginx: the refused addresses were never fetched.
  EXPECT_EQ(nginx.access_log(3).size(), 3u);
}

}  // namespace
}  // namespace kvd::vpn
