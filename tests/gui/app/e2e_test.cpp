// The core's loop in a program of its own, driven over the real control channel
// against real servers: downloads reach Done in the tick, bytes reach kota.json,
// a remote ZIP entry equals `unzip -p`, and a signal ends it through on_exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include "gui/app/e2e.h"
#include "gui/store/downloads.h"
#include "gui/store/quota.h"
#include "zipuzak/zip.h"


namespace kvd::app::test {
namespace {

namespace fs = std::filesystem;
using kvd::test::Nginx;

// A refused request fails the test but does not end it; the id then comes back as 0, as it does
// when the reply carries no usable id.
std::uint64_t enqueue(CoreHost& host, const std::string& url) {
  Reply r = host.ask("enqueue", 0, url);
  EXPECT_TRUE(r.ok) << r.error;
  const json::Value* id = r.data.find("id");
  return id && id->as_u64() ? *id->as_u64() : 0;
}

// A log that does not exist yet reads as empty, so callers can poll this before the server has
// written its first line.
std::string access_log(const Nginx& nginx) {
  fs::path p = nginx.prefix() / "access.log";
  return fs::exists(p) ? kvd::test::read_file(p) : "";
}

TEST(CoreHost, DownloadsReachDoneAndTheBytesAreCounted) {
  Nginx nginx(core_nginx());
  const auto root = nginx.root();
  for (const char* sub : {"plain", "norange", "busy", "slow"}) fs::create_directories(root / sub);
  kvd::test::write_pattern_file(root / "plain" / "a.bin", 3 << 20, 11);
  kvd::test::write_pattern_file(root / "norange" / "b.bin", 1 << 20, 12);
  kvd::test::write_pattern_file(root / "busy" / "c.bin", 200000, 13);
  // The flag has to exist before the enqueue below: the server answers 503 only while it is there,
  // and the wait for a logged 503 would otherwise run out.
  kvd::test::write_file(root / "busy" / "busy.flag", "");
  CoreHost host;
  ASSERT_TRUE(host.start(nginx.ca_file()));

  struct Job {
    std::string url;
    fs::path source;
    std::uint64_t id = 0;
  };
  // The first two jobs fetch the same source, once over plain http and once from the https server
  // at index 0, so both suggest the name a.bin. The ids stay 0 until the loop below fills them.
  std::vector<Job> jobs{{nginx.url("/plain/a.bin"), root / "plain" / "a.bin"},
                        {nginx.extra_url(0, "/plain/a.bin"), root / "plain" / "a.bin"},
                        {nginx.url("/norange/b.bin"), root / "norange" / "b.bin"},
                        {nginx.url("/busy/c.bin"), root / "busy" / "c.bin"}};
  for (auto& j : jobs) j.id = enqueue(host, j.url);
  // The busy server answers 503 until the flag goes; the engine waits its Retry-After.
  ASSERT_TRUE(eventually([&] { return access_log(nginx).find("/busy/c.bin\t503\t") != std::string::npos; }, 10s))
      << access_log(nginx) << kvd::test::read_file(host.output()) << json::write(host.ask("list").data);
  fs::remove(root / "busy" / "busy.flag");
  // Grows to 2 * 3145728 + 1048576 + 200000 = 7540032 bytes, since a.bin is fetched twice and
  // counts twice.
  std::uint64_t total = 0;
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.url);
    ASSERT_TRUE(eventually([&] { return host.status_of(j.id) == "done"; })) << json::write(host.row(j.id));
    auto r = host.row(j.id);
    EXPECT_EQ(kvd::test::sha256_file(*r.find("path")->if_string()), kvd::test::sha256_file(j.source));
    total += fs::file_size(j.source);
  }
  // Two files named a.bin from two servers never share one path.
  EXPECT_NE(*host.row(jobs[0].id).find("path")->if_string(), *host.row(jobs[1].id).find("path")->if_string());
  // The periodic save carries the counters to kota.json.
  ASSERT_TRUE(eventually([&] {
    // All days are added up, so a run that passes midnight and splits its bytes over two entries
    // still reaches the total.
    auto q = store::load_quota(host.data());
    std::uint64_t days = 0;
    for (const auto& [day, bytes] : q.days) days += bytes;
    return days >= total;
  })) << (fs::exists(host.data() / "kota.json") ? kvd::test::read_file(host.data() / "kota.json") : "no kota.json");

  // "pause", "resume" and "remove" of a slow download, then the exit.
  kvd::test::write_pattern_file(root / "slow" / "d.bin", 4 << 20, 14);
  // At 64 KiB/s per response, 4 MiB takes about 64 s over one connection and about 16 s over four,
  // which leaves time to pause, resume and exit while it is unfinished.
  auto slow = enqueue(host, nginx.url("/slow/d.bin"));
  ASSERT_TRUE(eventually([&] { return host.row(slow).find("downloaded")->as_u64().value_or(0) > 0; }));
  // An ok reply only answers the request; the row's status is polled separately because the change
  // may show up later.
  EXPECT_TRUE(host.ask("pause", slow).ok);
  ASSERT_TRUE(eventually([&] { return host.status_of(slow) == "stopped"; }));
  EXPECT_TRUE(host.ask("resume", slow).ok);
  ASSERT_TRUE(eventually([&] { return host.status_of(slow) == "downloading"; }));
  EXPECT_EQ(host.ask("remove", 999).error, "No download with this id: 999");

  // stop() gives -1 for a process the signal killed, so 0 means the host caught it and exited
  // normally. It also waits for the process, so the files read next are final.
  EXPECT_EQ(host.stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(host.data() / "ipc.json"));
  auto saved = store::load_downloads(host.data());
  // The four jobs and the slow download, in the order they were enqueued, which is why index 4
  // below is the slow one.
  ASSERT_EQ(saved.size(), 5u);
  EXPECT_EQ(saved[4].status, store::ItemStatus::Stopped);  // stopped by the exit, resumable later
  EXPECT_TRUE(fs::exists(saved[4].dest.string() + ".part.kvd"));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(saved[i].status, store::ItemStatus::Done);
  // The next start finds it stopped, not running.
  ASSERT_TRUE(host.start(nginx.ca_file()));
  EXPECT_EQ(host.status_of(slow), "stopped");
  // Nothing runs after the restart, so the count must equal the saved one exactly; a lost or reset
  // position would show here.
  EXPECT_EQ(host.row(slow).find("downloaded")->as_u64(), saved[4].done);
  EXPECT_EQ(host.stop(SIGTERM), 0);
}

// The rows are put into the saved list before the host starts, as stopped downloads that each name
// one archive entry. Resuming a row then makes the host fetch that entry alone, and unzip's output
// for it is the reference.
TEST(CoreHost, ARemoteZipEntryEqualsUnzip) {
  Nginx nginx(core_nginx());
  const auto root = nginx.root();
  fs::create_directories(root / "src");
  kvd::test::write_pattern_file(root / "src" / "inner.bin", 300000, 21);
  // One letter repeated 50000 times compresses to far less than its size, so the compressed and
  // unpacked sizes of this entry clearly differ.
  kvd::test::write_file(root / "src" / "notes.txt", std::string(50000, 'n'));
  // Running zip inside src keeps folder names out of the entries, and ../pack.zip lands in the
  // server's root, where /pack.zip finds it.
  ASSERT_EQ(kvd::test::run_program({"sh", "-c", "cd '" + (root / "src").string() + "' && zip -q ../pack.zip inner.bin notes.txt"}), 0);
  auto listed = zip::list_remote_zip(nginx.url("/pack.zip"), {}, fs::file_size(root / "pack.zip"), true);
  ASSERT_TRUE(listed) << listed.error().fmt();
  CoreHost host;
  std::vector<store::Item> rows;
  for (const auto& e : *listed) {
    store::Item item;
    // Taken before the push, so the ids run 1, 2 and so on, with no row numbered 0.
    item.id = rows.size() + 1;
    item.url = nginx.url("/pack.zip");
    item.dest = host.downloads() / e.name;
    item.status = store::ItemStatus::Stopped;
    item.zip_entry = store::Entry{e.name, e.method, e.flags, e.crc, e.comp_size, e.size, e.offset};
    rows.push_back(item);
  }
  // start() creates the data folder only when it writes settings, which is too late for this save.
  fs::create_directories(host.data());
  store::save_downloads(host.data(), rows);
  ASSERT_TRUE(host.start(nginx.ca_file()));
  for (const auto& item : rows) {
    SCOPED_TRACE(item.zip_entry->name);
    EXPECT_TRUE(host.ask("resume", item.id).ok);
    ASSERT_TRUE(eventually([&] { return host.status_of(item.id) == "done"; })) << json::write(host.row(item.id));
    fs::path expected = host.dir / ("unzip-" + item.zip_entry->name);
    ASSERT_EQ(kvd::test::run_program({"sh", "-c", "unzip -p '" + (root / "pack.zip").string() + "' '" +
                                                     item.zip_entry->name + "' > '" + expected.string() + "'"}),
              0);
    EXPECT_EQ(kvd::test::sha256_file(item.dest), kvd::test::sha256_file(expected));
    // Progress counts unpacked bytes: 50000 for notes.txt, not its smaller compressed size.
    EXPECT_EQ(host.row(item.id).find("downloaded")->as_u64(), item.zip_entry->size);
  }
  EXPECT_EQ(host.stop(SIGINT), 0);
}

TEST(CoreHost, TheBrowserBridgeHandsOverACaptureAndALinkList) {
  Nginx nginx(core_nginx());
  const auto root = nginx.root();
  fs::create_directories(root / "plain");
  kvd::test::write_pattern_file(root / "plain" / "cap.bin", 500000, 31);
  kvd::test::write_pattern_file(root / "plain" / "l1.bin", 100000, 32);
  kvd::test::write_pattern_file(root / "plain" / "l2.bin", 100000, 33);
  CoreHost host;
  ASSERT_TRUE(host.start(nginx.ca_file()));
  auto capture = run_bridge(KVD_KOPRU, host.data(), R"({"type":"download","url":")" + nginx.url("/plain/cap.bin") +
                                      R"(","filename":"../../cap.bin","userAgent":"UA/1","referrer":"https://p.example/"})");
  EXPECT_EQ(capture.reply, R"({"ok":true})");
  // The doubled backslash puts the JSON escape \n between the links, as a raw line break is not
  // allowed inside a JSON string. The third link repeats the first and must add no row.
  auto bulk = run_bridge(KVD_KOPRU, host.data(), R"({"type":"bulk","url":")" + nginx.url("/plain/l1.bin") + "\\n" +
                                   nginx.url("/plain/l2.bin") + "\\n" + nginx.url("/plain/l1.bin") + R"("})");
  EXPECT_EQ(bulk.reply, R"({"ok":true})");
  ASSERT_TRUE(eventually([&] {
    Reply list = host.ask("list");
    // One capture and two distinct links make three rows. Any other count means polling on, as
    // rows may appear after the bridge has replied.
    if (!list.data.if_array() || list.data.if_array()->size() != 3) return false;
    for (const auto& r : *list.data.if_array())
      if (*r.find("status")->if_string() != "done") return false;
    return true;
  })) << json::write(host.ask("list").data);
  // Maps the saved name to its source: each slash of "../../cap.bin" becomes an underscore, giving
  // ".._.._cap.bin".
  const std::map<std::string, std::string> sources{{".._.._cap.bin", "cap.bin"}, {"l1.bin", "l1.bin"}, {"l2.bin", "l2.bin"}};
  const Reply list = host.ask("list");
  for (const auto& r : *list.data.if_array()) {
    fs::path p = *r.find("path")->if_string();
    EXPECT_EQ(p.parent_path(), host.downloads());  // a suggested "../../" never leaves the folder
    // Checked before at(), which would throw for an unexpected name such as a numbered copy.
    ASSERT_TRUE(sources.contains(p.filename().string())) << p;
    EXPECT_EQ(kvd::test::sha256_file(p), kvd::test::sha256_file(root / "plain" / sources.at(p.filename().string())));
  }
  EXPECT_EQ(host.stop(SIGINT), 0);
  EXPECT_FALSE(fs::exists(host.data() / "ipc.json"));
}

// With a download folder that is no full path in settings.json, neither a link list
// from the bridge nor an enqueue adds a row, and nothing is fetched or written under
// the working directory.
TEST(CoreHost, AFolderThatIsNoFullPathTakesNoLinkListAndNoEnqueue) {
  Nginx nginx(core_nginx());
  fs::create_directories(nginx.root() / "plain");
  kvd::test::write_pattern_file(nginx.root() / "plain" / "file.zip", 100000, 34);
  CoreHost host;
  store::Settings s = host.settings();
  // The process id keeps a folder left by another run from being mistaken for one written here.
  const std::string relative = "rel-dl-" + std::to_string(::getpid());
  s.folder = relative;
  // Must come before start(), which writes the default settings, with their full path, when no
  // settings.json exists.
  host.write_settings(s);
  ASSERT_TRUE(host.start(nginx.ca_file()));
  // The ?2 makes the two links differ, so an empty list cannot be put down to dropped duplicates.
  auto bulk = run_bridge(KVD_KOPRU, host.data(), R"({"type":"bulk","url":")" + nginx.url("/plain/file.zip") + "\\n" +
                                   nginx.url("/plain/file.zip?2") + R"("})");
  // The bridge reports ok even though no row is added, so its reply says nothing about the list.
  EXPECT_EQ(bulk.reply, R"({"ok":true})");
  // Answered in a later frame than the list was taken in, and the list in a later one still.
  Reply enqueued = host.ask("enqueue", 0, nginx.url("/plain/file.zip"));
  EXPECT_FALSE(enqueued.ok);
  EXPECT_EQ(enqueued.error, "The folder must be a full path, starting with /");
  Reply list = host.ask("list");
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_EQ(json::write(list.data), "[]");
  EXPECT_EQ(host.stop(SIGINT), 0);
  EXPECT_FALSE(fs::exists(fs::current_path() / relative)) << "written under the working directory";
  // The search matches both links, as the one with ?2 contains the same path.
  EXPECT_EQ(access_log(nginx).find("/plain/file.zip"), std::string::npos) << "fetched";
}

}  // namespace
}  // namespace kvd::app::test
