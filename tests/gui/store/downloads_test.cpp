// downloads.json and grab_projects.json: exact written form, round trips, rejections.
#include "gui/store/downloads.h"

#include <gtest/gtest.h>

#include "gui/store/data_file.h"
#include "gui/store/grab.h"
#include "gui/store/secret.h"
#include "support/files.h"

namespace kvd::store {
namespace {

namespace fs = std::filesystem;

Item minimal(std::uint64_t id) {
  Item i;
  i.id = id;
  i.url = "https://example.org/a.zip";
  i.dest = "/dl/a.zip";
  i.status = ItemStatus::Queued;
  return i;
}

TEST(Downloads, WrittenFormOmitsEmptyOptionalMembers) {
  test::TempDir dir;
  save_downloads(dir.path(), {});
  EXPECT_EQ(test::read_file(dir / "downloads.json"), "[]");
  EXPECT_TRUE(load_downloads(dir.path()).empty());

  Item i = minimal(3);
  i.headers = {{"Referer", "a=b"}};
  save_downloads(dir.path(), {i});
  EXPECT_EQ(test::read_file(dir / "downloads.json"),
            "[\n  {\n    \"id\": 3,\n    \"url\": \"https://example.org/a.zip\",\n    \"dest\": \"/dl/a.zip\",\n"
            "    \"size\": null,\n    \"done\": 0,\n    \"status\": \"Queued\",\n    \"error\": \"\",\n"
            "    \"desc\": \"\",\n    \"last_try\": \"\",\n    \"resumable\": false,\n    \"in_queue\": false,\n"
            "    \"queue\": 0,\n    \"limit_kbs\": 0,\n    \"open_when_done\": false,\n    \"headers\": [\n"
            "      [\n        \"Referer\",\n        \"a=b\"\n      ]\n    ],\n    \"sync\": false,\n"
            "    \"stamp\": \"\",\n    \"last_sync\": 0,\n    \"sha256\": \"\",\n    \"verified\": false,\n"
            "    \"relinked\": false\n  }\n]");
}

TEST(Downloads, EveryFieldAndStatusSurvivesARoundTrip) {
  test::TempDir dir;
  std::vector<Item> items;
  const ItemStatus statuses[] = {ItemStatus::Queued, ItemStatus::Stopped, ItemStatus::Downloading, ItemStatus::Done,
                                 ItemStatus::Error};
  for (std::uint64_t n = 0; n < 5; ++n) {
    Item i = minimal(n + 1);
    i.status = statuses[n];
    items.push_back(i);
  }
  Item& full = items[3];
  full.size = 18446744073709551615u;
  full.done = 18446744073709551615u;
  full.error = "hata \"x\"\n";
  full.desc = "ZIP: a/b.txt";
  full.last_try = "05.03.2026 09:07";
  full.resumable = full.in_queue = full.open_when_done = full.sync = full.verified = full.relinked = true;
  full.queue = 4294967295u;
  full.limit_kbs = 9;
  full.headers = {{"Referer", "https://r/"}, {"User-Agent", "UA"}};
  full.stamp = "123|\"etag\"";
  full.last_sync = 1767225600;
  full.sha256 = std::string(64, 'A');
  full.mirrors = {"https://m1.example/a.zip", "ftp://m2.example/a.zip"};
  full.content_sha = std::string(64, 'f');
  full.zip_entry = Entry{"a/b.txt", 8, 1, 4294967295u, 10, 20, 18446744073709551615u};
  save_downloads(dir.path(), items);
  EXPECT_EQ(load_downloads(dir.path()), items);
}

TEST(Downloads, AcceptedRecordForms) {
  test::TempDir dir;
  test::write_file(dir / "downloads.json",
                   R"( [ {"status":"Done","done":5,"dest":"/d","url":"u","id":1,"x":{"y":[null]}},)"
                   R"( [2,"u","/d",null,0,{"Error":null}], [3,"u","/d",7,7,"Stopped","e"] ] )"
                   "\n");
  auto items = load_downloads(dir.path());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].status, ItemStatus::Done);
  EXPECT_FALSE(items[0].size.has_value());
  EXPECT_FALSE(items[0].zip_entry.has_value());
  EXPECT_EQ(items[1].status, ItemStatus::Error);
  EXPECT_EQ(items[2].size, 7u);
  EXPECT_EQ(items[2].error, "e");
}

// One bad record costs only itself: the rows around it load, and the whole file is
// kept aside by the save that writes them. Text that is no list loses everything.
TEST(Downloads, OneBadRecordIsLeftOutAlone) {
  const std::string good = R"({"id":1,"url":"u","dest":"/d","done":0,"status":"Queued")";
  const std::string cases[] = {
      good + R"(,"error":null})",
      good + R"(,"status":"done"})",
      good + R"(,"status":"Paused"})",
      good + R"(,"id":2})",
      good + R"(,"headers":[["a"]]})",
      good + R"(,"headers":[["a","b","c"]]})",
      good + R"(,"queue":4294967296})",
      good + R"(,"queue":-1})",
      good + R"(,"queue":1.5})",
      good + R"(,"zip_entry":{"name":"a"}})",
      good + R"(,"zip_entry":["a",0,0,0,0,0]})",
      good + R"(,"mirrors":[1]})",
      R"({"id":1,"url":"u","dest":"/d","done":0})",
      R"([1,"u","/d",null,0])",
      R"([1,"u","/d",null,0,"Queued","","","",false,false,0,0,false,[],false,"",0,"",false,false,[],"",null,1])",
  };
  const std::string before = R"({"id":9,"url":"u","dest":"/d","done":0,"status":"Done"})";
  const std::string after = R"([10,"v","/e",null,0,"Stopped"])";
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    test::TempDir dir;
    const std::string text = "[" + before + ",\n" + c + ",\n" + after + "]";
    test::write_file(dir / "downloads.json", text);
    const auto rows = load_downloads(dir.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 9u);
    EXPECT_EQ(rows[1].id, 10u);
    EXPECT_EQ(rows[1].url, "v");
    ASSERT_TRUE(kept_at_next_save(dir.path(), kDownloadsFile));
    ASSERT_TRUE(save_downloads(dir.path(), rows));
    EXPECT_EQ(load_downloads(dir.path()), rows);
    EXPECT_FALSE(kept_at_next_save(dir.path(), kDownloadsFile));
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("downloads.json.rejected-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_file(kept[0]), text);
  }
  test::TempDir dir;
  const std::string wholly[] = {"\xEF\xBB\xBF[]", "[] x", "{}", "[,]", "", "[" + before + ",", "[" + before + "}]"};
  for (const std::string& text : wholly) {
    test::write_file(dir / "downloads.json", text);
    EXPECT_TRUE(load_downloads(dir.path()).empty()) << text;
    EXPECT_FALSE(kept_at_next_save(dir.path(), kDownloadsFile)) << "rejected whole: " << text;
  }
  // The control: the same file with a good last record is read.
  test::write_file(dir / "downloads.json", "[" + good + "}]\n \n");
  EXPECT_EQ(load_downloads(dir.path()).size(), 1u);
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

SecretBox box_of(unsigned char fill, std::uint32_t uid = 1000) {
  SecretKey key{};
  key.fill(fill);
  return SecretBox(key, uid, "m1", SecretBox::Keeper::KeyFile);
}

// A row's password and credential headers reach the file only inside the blob; the
// right box gives the row back whole, any other (or none) gives it without them, and
// a save in such a run keeps the blob for a later run with the key.
TEST(DownloadSecrets, InTheFileOnlyAsABlobOfThePasswordBox) {
  const std::string secret = "Hx7Secret";
  struct Case {
    const char* what;
    std::string url;
    HeaderList headers;
    std::string bare_url;  // without the secrets
    HeaderList bare_headers;
  };
  const Case cases[] = {
      {"password in the address", "https://u:" + secret + "@e.org/a.zip", {}, "https://u@e.org/a.zip", {}},
      {"password with an empty user", "ftp://:" + secret + "@h:2121/f", {}, "ftp://@h:2121/f", {}},
      {"Cookie among other headers",
       "https://e.org/a",
       {{"Referer", "https://e.org/"}, {"Cookie", "sid=" + secret}, {"User-Agent", "UA"}},
       "https://e.org/a",
       {{"Referer", "https://e.org/"}, {"User-Agent", "UA"}}},
      {"Authorization in small letters", "https://e.org/a", {{"authorization", "Basic " + secret}}, "https://e.org/a",
       {}},
      {"Proxy-Authorization",
       "https://e.org/a",
       {{"Proxy-Authorization", "Basic " + secret}, {"Accept", "*/*"}},
       "https://e.org/a",
       {{"Accept", "*/*"}}},
      {"all of them",
       "https://u:" + secret + "@e.org/a",
       {{"Cookie", "a=" + secret}, {"X-Id", "1"}, {"Authorization", "Bearer " + secret}, {"Cookie", "b=2"}},
       "https://u@e.org/a",
       {{"X-Id", "1"}}},
  };
  const SecretBox box = box_of(1);
  const SecretBox other_key = box_of(2), other_user = box_of(1, 1001);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    Item row = minimal(1);
    row.url = c.url;
    row.headers = c.headers;
    row.desc = "kept";
    const Item plain_neighbour = minimal(2);
    const std::vector<Item> rows{row, plain_neighbour};
    ASSERT_TRUE(save_downloads(dir.path(), rows, &box));
    EXPECT_EQ(test::read_file(dir / "downloads.json").find(secret), std::string::npos);
    EXPECT_EQ(load_downloads(dir.path(), &box), rows);

    Item bare = row;
    bare.url = c.bare_url;
    bare.headers = c.bare_headers;
    for (const SecretBox* wrong : {static_cast<const SecretBox*>(nullptr), &other_key, &other_user}) {
      auto loaded = load_downloads(dir.path(), wrong);
      ASSERT_EQ(loaded.size(), 2u);
      EXPECT_FALSE(loaded[0].sealed.empty());
      bare.sealed = loaded[0].sealed;
      EXPECT_EQ(loaded[0], bare);
      EXPECT_EQ(loaded[1], plain_neighbour);
      // Saved in a run without the key: the next run with it finds everything.
      ASSERT_TRUE(save_downloads(dir.path(), loaded, wrong));
      EXPECT_EQ(load_downloads(dir.path(), &box), rows);
    }
    // Read before the key was there, opened once it is.
    auto later = load_downloads(dir.path());
    open_sealed_rows(later, box);
    EXPECT_EQ(later, rows);
  }
}

TEST(DownloadSecrets, AnOldRowInTheClearLoadsAsBeforeAndIsWrittenProtected) {
  test::TempDir dir;
  test::write_file(dir / "downloads.json",
                   R"([{"id":1,"url":"https://u:Old5ecret@e.org/a","dest":"/d","done":0,"status":"Queued",)"
                   R"("headers":[["Cookie","sid=Old5ecret"],["Referer","https://e.org/"]]}])");
  const SecretBox box = box_of(1);
  for (const SecretBox* b : {&box, static_cast<const SecretBox*>(nullptr)}) {
    auto rows = load_downloads(dir.path(), b);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].url, "https://u:Old5ecret@e.org/a");
    EXPECT_EQ(rows[0].headers, (HeaderList{{"Cookie", "sid=Old5ecret"}, {"Referer", "https://e.org/"}}));
  }
  const auto rows = load_downloads(dir.path(), &box);
  ASSERT_TRUE(save_downloads(dir.path(), rows, &box));
  EXPECT_EQ(test::read_file(dir / "downloads.json").find("Old5ecret"), std::string::npos);
  EXPECT_EQ(load_downloads(dir.path(), &box), rows);
}

TEST(DownloadSecrets, NeverWrittenInTheClearNorGivenToAnotherAddress) {
  const SecretBox box = box_of(1);
  Item row = minimal(1);
  row.url = "https://u:N3wSecret@e.org/a";
  row.headers = {{"Cookie", "sid=N3wSecret"}, {"Referer", "https://e.org/"}};
  Item bare = row;
  bare.url = "https://u@e.org/a";
  bare.headers = {{"Referer", "https://e.org/"}};
  {
    // No box to protect them with: the secrets stay out of the file.
    test::TempDir dir;
    ASSERT_TRUE(save_downloads(dir.path(), {row}));
    EXPECT_EQ(test::read_file(dir / "downloads.json").find("N3wSecret"), std::string::npos);
    EXPECT_EQ(load_downloads(dir.path(), &box), std::vector<Item>{bare});
  }
  {
    // The row got another address in a run without the key: its old blob is dropped.
    test::TempDir dir;
    ASSERT_TRUE(save_downloads(dir.path(), {row}, &box));
    auto rows = load_downloads(dir.path());
    ASSERT_EQ(rows.size(), 1u);
    rows[0].url = "https://u@other.example/a";
    ASSERT_TRUE(save_downloads(dir.path(), rows));
    Item moved = bare;
    moved.url = "https://u@other.example/a";
    EXPECT_EQ(load_downloads(dir.path(), &box), std::vector<Item>{moved});
  }
  {
    // A damaged blob takes nothing else of the list with it.
    test::TempDir dir;
    ASSERT_TRUE(save_downloads(dir.path(), {row, minimal(2)}, &box));
    auto rows = load_downloads(dir.path());
    ASSERT_EQ(rows.size(), 2u);
    rows[0].sealed = "not base64!";
    ASSERT_TRUE(save_downloads(dir.path(), rows));
    auto loaded = load_downloads(dir.path(), &box);
    ASSERT_EQ(loaded.size(), 2u);
    bare.sealed = "not base64!";
    EXPECT_EQ(loaded[0], bare);
    EXPECT_EQ(loaded[1], minimal(2));
  }
}

TEST(Downloads, SettledAtStart) {
  test::TempDir dir;
  std::vector<Item> items(5, minimal(0));
  for (std::size_t n = 0; n < items.size(); ++n) {
    items[n].id = 10 + n;
    items[n].dest = dir / ("f" + std::to_string(n));
    items[n].size = 1000;
    items[n].done = 1;
    items[n].status = ItemStatus::Downloading;
  }
  items[1].status = ItemStatus::Done;
  items[2].size.reset();
  items[3].queue = 5;
  items[4].queue = 7;
  // Ranges with an exclusive end; one backwards range counts nothing.
  test::write_file(dir / "f0.part.kvd", R"({"url":"u","size":1000,"remaining":[[100,300],[900,1000],[50,40]]})");
  test::write_file(dir / "f1.part.kvd", R"({"remaining":[[0,1000]]})");
  test::write_file(dir / "f2.part.kvd", R"({"remaining":[[0,10]]})");
  test::write_file(dir / "f3.part.kvd", R"({"remaining":[[0,"x"]]})");
  test::write_file(dir / "f4.part.kvd", R"({"remaining":[[0,5000]]})");
  std::vector<Queue> queues(1);
  queues[0].id = 5;
  EXPECT_EQ(settle_loaded_downloads(items, queues), 15u);
  EXPECT_EQ(items[0].status, ItemStatus::Stopped);
  EXPECT_EQ(items[0].done, 700u);
  EXPECT_EQ(items[1].status, ItemStatus::Done);
  EXPECT_EQ(items[1].done, 1u) << "a finished download keeps its count";
  EXPECT_EQ(items[2].done, 1u) << "unknown size";
  EXPECT_EQ(items[3].done, 1u) << "unreadable resume record";
  EXPECT_EQ(items[3].queue, 5u);
  EXPECT_EQ(items[4].done, 0u) << "never below 0";
  EXPECT_EQ(items[4].queue, 0u) << "its queue is gone";
  std::vector<Item> none;
  EXPECT_EQ(settle_loaded_downloads(none, queues), 1u);
}

TEST(Downloads, SplitMirrors) {
  struct {
    const char* text;
    std::vector<std::string> mirrors;
  } const cases[] = {
      {"https://a.example/x\nhttps://a.example/x", {"https://a.example/x"}},
      {"https://a.example/x,https://b.example/x", {"https://a.example/x,https://b.example/x"}},
      {"a.example/x,https://b.example/x", {}},
      {"gopher://a.example/x HTTPS://B.example/x", {"HTTPS://B.example/x"}},
      {"ftp://a/b ftp://a.b/cd", {"ftp://a.b/cd"}},
      {" \t\xe2\x80\x83\n", {}},
      {"https://a.example/x\xc2\xa0https://A.example/x", {"https://a.example/x", "https://A.example/x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_mirrors(c.text), c.mirrors) << c.text;
}

TEST(GrabProjects, FormsDefaultsAndRejections) {
  test::TempDir dir;
  EXPECT_TRUE(load_grab_projects(dir.path()).empty());
  test::write_file(dir / "grab_projects.json", R"([{"name":"only","min_mb":5}, ["n","https://x/"]])");
  auto list = load_grab_projects(dir.path());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].min_mb, 5.0);
  EXPECT_EQ(list[1].url, "https://x/");
  save_grab_projects(dir.path(), {list[0]});
  EXPECT_EQ(test::read_file(dir / "grab_projects.json"),
            "[\n  {\n    \"name\": \"only\",\n    \"url\": \"\",\n    \"depth\": 0,\n    \"same_site\": false,\n"
            "    \"include\": \"\",\n    \"exclude\": \"\",\n    \"min_mb\": 5.0,\n    \"max_mb\": 0.0,\n"
            "    \"only_types\": false,\n    \"seen\": [],\n    \"auto_hours\": 0,\n    \"last_scan\": 0\n  }\n]");
  for (const char* bad : {R"({"name":"x"})", R"([{"depth":-1}])", R"([["","",0,false,"","",0,0,false,[],0,0,1]])",
                          R"([["","",0,false,"","",0,0,false,[],0,0,"",1]])", R"([{"seen":[1]}])",
                          R"([{"name":"a","name":"b"}])"}) {
    test::write_file(dir / "grab_projects.json", bad);
    EXPECT_TRUE(load_grab_projects(dir.path()).empty()) << bad;
  }
  // A bad project beside good ones costs only itself; the file is kept by the next save.
  test::write_file(dir / "grab_projects.json", R"([{"name":"a"}, {"name":"b","depth":-1}, ["c"]])");
  list = load_grab_projects(dir.path());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a");
  EXPECT_EQ(list[1].name, "c");
  EXPECT_TRUE(kept_at_next_save(dir.path(), kGrabProjectsFile));
}

// A start address's password reaches the file only inside the blob. An older file
// with it in the clear loads as before; a blob the box cannot open leaves the project
// without it and is written back, so a later run with the key finds it again.
TEST(GrabProjectSecrets, StartAddressPasswordInTheFileOnlyAsABlob) {
  const std::string secret = "Gr4bSecret";
  const std::string whole = "https://u:" + secret + "@e.org/list/", bare = "https://u@e.org/list/";
  const SecretBox box = box_of(1);
  const SecretBox other_key = box_of(2);
  const SecretBox* none = nullptr;
  struct Case {
    const char* what;
    bool old_file;                // else saved by us with `saved_with`
    const SecretBox* saved_with;
    const SecretBox* read_with;   // the project is then saved back with it too
    std::string read_url;
    bool blob_kept;
    std::string url_with_key;     // read with the key after that save
  };
  const Case cases[] = {
      {"old file read with the key", true, none, &box, whole, false, whole},
      {"old file read without a box", true, none, none, whole, false, bare},
      {"round trip with the key", false, &box, &box, whole, false, whole},
      {"another key", false, &box, &other_key, bare, true, whole},
      {"no box", false, &box, none, bare, true, whole},
      {"saved without a box", false, none, &box, bare, false, bare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    GrabProject p;
    p.name = "site";
    p.url = whole;
    p.seen = {"https://e.org/a.zip"};
    if (c.old_file) {
      test::write_file(dir / "grab_projects.json", R"([{"name":"site","url":")" + whole +
                                                       R"(","seen":["https://e.org/a.zip"]}])");
    } else {
      ASSERT_TRUE(save_grab_projects(dir.path(), {p}, c.saved_with));
      EXPECT_EQ(test::read_file(dir / "grab_projects.json").find(secret), std::string::npos);
    }
    auto read = load_grab_projects(dir.path(), c.read_with);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].url, c.read_url);
    EXPECT_EQ(!read[0].sealed.empty(), c.blob_kept);
    GrabProject rest = read[0];
    rest.url = p.url;
    rest.sealed.clear();
    EXPECT_EQ(rest, p) << "the other members are the project's";
    if (c.blob_kept) {
      // Read before the key was there, opened once it is.
      auto later = read;
      open_sealed_projects(later, box);
      EXPECT_EQ(later[0].url, whole);
    }
    ASSERT_TRUE(save_grab_projects(dir.path(), read, c.read_with));
    EXPECT_EQ(test::read_file(dir / "grab_projects.json").find(secret), std::string::npos);
    const auto again = load_grab_projects(dir.path(), &box);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].url, c.url_with_key);
    EXPECT_TRUE(again[0].sealed.empty());
  }
}

// A link found on a page whose address has a password carries it: the seen list
// keeps and compares it without, and an older file's entry with it still matches.
TEST(GrabProjectSecrets, SeenLinksKeptAndComparedWithoutThePassword) {
  const std::string secret = "S33nSecret";
  const std::string whole = "https://u:" + secret + "@e.org/f/a.zip", bare = "https://u@e.org/f/a.zip";
  const std::string other = "https://e.org/f/b.zip";
  struct Case {
    const char* what;
    std::vector<std::string> seen, found, kept;
  };
  const Case cases[] = {
      {"a new find", {}, {whole, other}, {bare, other}},
      {"found with and without it", {}, {whole, bare}, {bare}},
      {"seen before without it", {bare}, {whole}, {bare}},
      {"an older entry with it", {whole}, {bare, whole, other}, {whole, other}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> seen = c.seen;
    remember_seen(seen, c.found);
    EXPECT_EQ(seen, c.kept);
    test::TempDir dir;
    GrabProject p;
    p.name = "site";
    p.seen = seen;
    ASSERT_TRUE(save_grab_projects(dir.path(), {p}));
    EXPECT_EQ(test::read_file(dir / "grab_projects.json").find(secret), std::string::npos);
    const auto read = load_grab_projects(dir.path());
    ASSERT_EQ(read.size(), 1u);
    for (const auto& link : read[0].seen) EXPECT_NE(link, whole);
    std::vector<std::string> again = read[0].seen;
    remember_seen(again, c.found);
    EXPECT_EQ(again, read[0].seen) << "a find already seen came back as new";
  }
  // An older file's entry, read as it is and written back without the password.
  test::TempDir dir;
  test::write_file(dir / "grab_projects.json", R"([{"name":"site","seen":[")" + whole + R"("]}])");
  auto old = load_grab_projects(dir.path());
  ASSERT_EQ(old.size(), 1u);
  ASSERT_TRUE(remember_seen_of(old, "site", std::vector<std::string>{whole}));
  EXPECT_EQ(old[0].seen.size(), 1u);
  ASSERT_TRUE(save_grab_projects(dir.path(), old));
  EXPECT_EQ(test::read_file(dir / "grab_projects.json").find(secret), std::string::npos);
  EXPECT_EQ(load_grab_projects(dir.path()).at(0).seen, std::vector<std::string>{bare});
}

TEST(GrabProjects, FirstDueProject) {
  std::vector<GrabProject> p(4);
  p[0].url = "https://a/";  // auto_hours 0: never
  p[1].auto_hours = 24;     // no address: never
  p[2].url = "https://c/";
  p[2].auto_hours = 24;
  p[2].last_scan = 1000;
  p[3].url = "https://d/";
  p[3].auto_hours = 1;
  EXPECT_EQ(due_grab_project(p, 3599), nullptr);
  EXPECT_EQ(due_grab_project(p, 3600), &p[3]);
  p[3].last_scan = 18446744073709551615u;  // saturates: never due
  EXPECT_EQ(due_grab_project(p, 1000 + 24 * 3600 - 1), nullptr);
  EXPECT_EQ(due_grab_project(p, 1000 + 24 * 3600), &p[2]);
}

}  // namespace
}  // namespace kvd::store
