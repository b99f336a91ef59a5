// settings.json: the default record, its exact text, reading back, and every rejection.
#include "gui/store/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/store/categories.h"
#include "gui/store/data_file.h"
#include "gui/store/secret.h"
#include "support/files.h"

namespace kvd::store {
namespace {

namespace fs = std::filesystem;

// A fixed environment for the defaults: German locale, a home without user-dirs.dirs.
void fixed_environment(const char* home = "/home/u") {
  for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "XDG_DOWNLOAD_DIR", "XDG_CONFIG_HOME"}) ::unsetenv(v);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::setenv("HOME", home, 1);
}

TEST(Settings, DefaultRecordIsWrittenByteForByte) {
  fixed_environment();
  test::TempDir dir;
  save_settings(dir.path(), Settings::make_default());
  std::string golden = test::read_file(fs::path(KVD_SOURCE_DIR) / "tests/gui/store/data/settings_default.json");
  EXPECT_EQ(test::read_file(dir / "settings.json"), golden);
  EXPECT_EQ(Settings::make_default(), load_settings(dir.path()));
}

Settings everything_changed() {
  Settings s = Settings::make_default();
  s.lang = "tr";
  s.folder = "/srv/indirilenler \"x\"";
  s.toolbar = {"add", "|"};
  s.limit_rules = {LimitRule{}, LimitRule{false, {true, false, false, false, false, false, true}, {22, 0}, {6, 0}, 0}};
  s.grab_min_mb = 2.5;
  s.grab_max_mb = 1e100;
  s.schedule.enabled = true;
  s.schedule.start = {25, 61};
  s.queue_end = EndAction::Shutdown;
  s.queues = {Queue{1, "Gece", 2, Schedule{}, EndAction::Exit}, Queue{5, "", 0, s.schedule, EndAction::Sleep}};
  s.quota_hours = 4294967295u;
  s.cat_exts[4] = "mkv";
  s.cat_dirs[5] = "/other";
  s.dup_policy = DupPolicy::ShowExisting;
  s.server_limits = {{"*.example.org", 2}, {"a", 18446744073709551615u}};
  s.proxy_mode = ProxyMode::Pac;
  s.proxy_port = 65535;
  s.proxy_pass = "AQID";
  s.logins = {Login{"*.x.org", "ali", "AQIDBA=="}};
  s.site_rules = {SiteRule{"dl.*", "UA/1", "https://ref.example/", 64, "/sites", ""}};
  s.last_update_check = 18446744073709551615u;
  s.close_to_tray = false;
  return s;
}

TEST(Settings, EveryFieldSurvivesSavingAndLoading) {
  fixed_environment();
  test::TempDir dir;
  Settings s = everything_changed();
  save_settings(dir.path(), s);
  EXPECT_EQ(load_settings(dir.path()), s);
}

// Texts that reject the whole file: the result is the default record.
TEST(Settings, RejectedFilesGiveTheDefaults) {
  fixed_environment();
  const std::string cases[] = {
      "",
      " \n\t ",
      "\xEF\xBB\xBF{}",
      "\"settings\"",
      R"({"lang":"tr","connections":8.0})",
      R"({"lang":"tr","connections":-1})",
      R"({"lang":"tr","connections":"8"})",
      R"({"lang":"tr","proxy_port":65536})",
      R"({"lang":"tr","retries":4294967296})",
      R"({"lang":"tr","last_update_check":18446744073709551616})",
      R"({"lang":"tr","follow_system":1})",
      R"({"lang":"tr","follow_system":"true"})",
      R"({"lang":"tr","theme":null})",
      R"({"lang":"tr","toolbar":null})",
      R"({"lang":"tr","lang":"tr"})",
      R"({"lang":"tr","x":{"a":[1,]}})",
      R"({"lang":"tr","cat_exts":["a","b","c","d"]})",
      R"({"lang":"tr","cat_exts":["a","b","c","d","e","f"]})",
      R"({"lang":"tr","cat_dirs":["","","","",""]})",
      R"({"lang":"tr","server_limits":[["a"]]})",
      R"({"lang":"tr","server_limits":[["a",1,2]]})",
      R"({"lang":"tr","grab_min_mb":1e400})",
      R"({"lang":"tr","queue_end":"shutdown"})",
      R"({"lang":"tr","queues":null})",
      R"({"lang":"tr","queues":{}})",
      R"({"lang":"tr","queues":[{"id":-1}]})",
      R"({"lang":"tr","limit_rules":[{"kbs":1,"kbs":2}]})",
      R"({"lang":"tr","limit_rules":[{"days":[true,true,true,true,true,true]}]})",
      R"({"lang":"tr","limit_rules":[{"days":[true,true,true,true,true,true,true,true]}]})",
      R"({"lang":"tr","schedule":{"start":[3]}})",
      R"({"lang":"tr","schedule":{"start":[3,0,0]}})",
      R"({"lang":"tr","schedule":{"start":[256,0]}})",
      R"({"lang":"tr","schedule":{"start":[3.0,0]}})",
      R"({"lang":"tr","schedule":"x"})",
      R"({"lang":"tr","dup_policy":{"Number":null,"x":1}})",
      R"({"lang":"tr","lang2":"x",})",
      R"({"lang":"tr"} {})",
      R"({"lang":"tr"}x)",
      R"({"lang":"tr")",
      R"(["tr",])",
      R"([null])",
      R"({"lang":"\ud800"})",
      "{\"lang\":\"\xff\"}",
  };
  test::TempDir dir;
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    test::write_file(dir / "settings.json", text);
    EXPECT_EQ(load_settings(dir.path()), Settings::make_default());
  }
}

TEST(Settings, AcceptedForms) {
  fixed_environment();
  test::TempDir dir;
  struct Case {
    std::string text;
    std::function<void(Settings&)> expect;
  };
  const Case cases[] = {
      {R"({})", [](Settings&) {}},
      {R"([])", [](Settings&) {}},
      {R"({"lang":"tr"})", [](Settings& s) { s.lang = "tr"; }},
      {R"({"l\u0061ng":"tr","Lang":"bg"})", [](Settings& s) { s.lang = "tr"; }},
      {R"(["tr","dark",true])",
       [](Settings& s) {
         s.lang = "tr";
         s.theme = "dark";
         s.follow_system = true;
       }},
      {R"({"grab_min_mb":5,"grab_max_mb":2.5e1})",
       [](Settings& s) {
         s.grab_min_mb = 5.0;
         s.grab_max_mb = 25.0;
       }},
      {R"({"proxy_port":65535,"retries":4294967295,"last_update_check":18446744073709551615})",
       [](Settings& s) {
         s.proxy_port = 65535;
         s.retries = 4294967295u;
         s.last_update_check = 18446744073709551615u;
       }},
      {"{\"zz\":" + std::string(300, '[') + std::string(300, ']') + ",\"zz\":1,\"lang\":\"tr\"}\n\n ",
       [](Settings& s) { s.lang = "tr"; }},
      {R"({"queue_end":{"Exit":null},"schedule":[true,[3,30]],"queues":[{}]})",
       [](Settings& s) {
         s.queue_end = EndAction::Exit;
         s.schedule.enabled = true;
         s.schedule.start = {3, 30};
         s.queues = {Queue{}};
       }},
      {R"({"schedule":{"start":[25,0]},"cat_exts":["a","b","c","d","e"],"server_limits":[]})",
       [](Settings& s) {
         s.schedule.start = {25, 0};
         s.cat_exts = {"a", "b", "c", "d", "e"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::write_file(dir / "settings.json", c.text);
    Settings want = Settings::make_default();
    c.expect(want);
    EXPECT_EQ(load_settings(dir.path()), want);
  }
  // Every one of the 82 values in the array form.
  Settings s = everything_changed();
  json::Writer w;
  w.begin_array();
  // The values in the record's own order, as written.
  std::string compact = json::write(s);
  json::Reader r(compact);
  json::Reader::Cursor cur;
  ASSERT_TRUE(r.begin("", json::Reader::Objects).has_value());
  for (;;) {
    auto key = r.next_key(cur);
    ASSERT_TRUE(key.has_value());
    if (!*key) break;
    ASSERT_TRUE(r.colon().has_value());
    auto v = r.value();
    ASSERT_TRUE(v.has_value());
    w.value(*v);
  }
  w.end_array();
  test::write_file(dir / "settings.json", w.text());
  EXPECT_EQ(load_settings(dir.path()), s);
  // An 83rd value is refused, also a text such as the sealed passwords kept in the
  // object form; so is a sixth value of a site rule.
  for (const char* extra : {",true", ",\"AQID\""}) {
    std::string with83 = w.text();
    with83.insert(with83.size() - 1, extra);
    test::write_file(dir / "settings.json", with83);
    EXPECT_EQ(load_settings(dir.path()), Settings::make_default()) << extra;
  }
  test::write_file(dir / "settings.json", R"({"lang": "tr", "site_rules": [["a", "", "", 0, "", "AQID"]]})");
  EXPECT_EQ(load_settings(dir.path()), Settings::make_default());
}

TEST(Settings, LegacyServiceAddressesAreReset) {
  fixed_environment();
  test::TempDir dir;
  test::write_file(dir / "settings.json",
                   R"({"update_url":"https://github.com/marlune-yazilim/indirme-yoneticisi/releases/x.json",)"
                   R"("vpn_url":"https://github.com/marlune-yazilim/indirme-yoneticis/list.json"})");
  Settings s = load_settings(dir.path());
  EXPECT_EQ(s.update_url, kDefaultUpdateUrl);
  EXPECT_EQ(s.vpn_url, "https://github.com/marlune-yazilim/indirme-yoneticis/list.json");
  EXPECT_FALSE(is_legacy_endpoint("github.com/marlune-yazilim"));
}

TEST(Settings, LanguageFromThePreferredNames) {
  struct {
    std::vector<std::string> names;
    const char* lang;
  } const cases[] = {
      {{"de-DE"}, "de"},       {{"pt_BR"}, "pt"},          {{"zh-Hans-CN"}, "zh"}, {{"nn-NO"}, "nb"},
      {{"no"}, "nb"},          {{"ja-JP"}, "en"},          {{"ja-JP", "fr-FR"}, "fr"}, {{"DE"}, "de"},
      {{}, "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(language_from_names(c.names), c.lang) << c.lang;

  fixed_environment();
  ::setenv("LANGUAGE", "ja:sv_SE:tr", 1);
  EXPECT_EQ(default_language(), "tr");
  ::unsetenv("LANGUAGE");
  ::setenv("LC_ALL", "C", 1);
  ::setenv("LC_MESSAGES", "uk_UA.UTF-8@x", 1);
  EXPECT_EQ(default_language(), "uk");
  ::setenv("LC_MESSAGES", "POSIX", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  EXPECT_EQ(default_language(), "en");
}

TEST(Settings, DownloadFolderFromTheUserDirs) {
  test::TempDir dir;
  fixed_environment(dir.path().c_str());
  EXPECT_EQ(default_download_dir(), dir / "Downloads");
  fs::create_directories(dir / ".config");
  test::write_file(dir / ".config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Masaustu\"\n"
                                                  "XDG_DOWNLOAD_DIR=\"$HOME/Indirilenler\"\n");
  EXPECT_EQ(default_download_dir(), dir / "Indirilenler");
  ::setenv("XDG_DOWNLOAD_DIR", "/mnt/dl", 1);
  EXPECT_EQ(default_download_dir(), "/mnt/dl");
  EXPECT_EQ(Settings::make_default().folder, "/mnt/dl");
}

TEST(Settings, FailedSaveStillPublishesTheCategories) {
  fixed_environment();
  test::TempDir dir;
  test::write_file(dir / "plain", "x");
  Settings s = Settings::make_default();
  s.cat_exts = {"", "", "", "", "foo"};
  s.folder = fs::path("/dl/\xff");
  save_settings(dir.path(), s);
  EXPECT_EQ(category_of("a.foo"), 4);
  auto text = take_save_error();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, (dir / "settings.json").string() + ": path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

SecretBox box_of(unsigned char fill, std::uint32_t uid = 1000) {
  SecretKey key{};
  key.fill(fill);
  return SecretBox(key, uid, "m1", SecretBox::Keeper::KeyFile);
}

// The address fields that may hold a password, and where each is in a record.
struct AddressField {
  const char* name;
  std::string& (*of)(Settings&);
};
const AddressField kAddressFields[] = {
    {"proxy_pac", [](Settings& s) -> std::string& { return s.proxy_pac; }},
    {"vpn_url", [](Settings& s) -> std::string& { return s.vpn_url; }},
    {"done_webhook", [](Settings& s) -> std::string& { return s.done_webhook; }},
    {"site rule's referer", [](Settings& s) -> std::string& { return s.site_rules.at(1).referer; }},
};

Settings with_rules() {
  Settings s = Settings::make_default();
  s.site_rules = {SiteRule{"a.example", "", "https://a.example/", 0, "", ""},
                  SiteRule{"b.example", "UA", "", 7, "", ""}};
  return s;
}

// Each address's password reaches the file only inside the blob beside it: the right
// box gives the record back whole, any other (or none) gives the address without it,
// and a save in such a run keeps the blob for a later run with the key.
TEST(SettingsSecrets, AnAddressPasswordIsInTheFileOnlyAsABlob) {
  const std::string secret = "Se7Secret";
  const SecretBox box = box_of(1);
  const SecretBox other_key = box_of(2), other_user = box_of(1, 1001);
  for (const AddressField& f : kAddressFields) {
    SCOPED_TRACE(f.name);
    test::TempDir dir;
    Settings s = with_rules();
    f.of(s) = " https://u:" + secret + "@files.example/x ";
    ASSERT_TRUE(save_settings(dir.path(), s, &box));
    const std::string text = test::read_file(dir / "settings.json");
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find("\" https://u@files.example/x \""), std::string::npos) << text;
    EXPECT_EQ(load_settings(dir.path(), &box), s);
    EXPECT_FALSE(settings_unsealed(dir.path(), load_settings(dir.path())));

    for (const SecretBox* wrong : {static_cast<const SecretBox*>(nullptr), &other_key, &other_user}) {
      Settings loaded = load_settings(dir.path(), wrong);
      EXPECT_EQ(f.of(loaded), " https://u@files.example/x ");
      // Saved in a run without the key: the next run with it finds everything.
      ASSERT_TRUE(save_settings(dir.path(), loaded, wrong));
      EXPECT_EQ(load_settings(dir.path(), &box), s);
    }
    // Read before the key was there, opened once it is.
    Settings later = load_settings(dir.path());
    open_sealed_settings(later, box);
    EXPECT_EQ(later, s);
  }
}

// A file written before the passwords were sealed: the addresses read whole without
// any box, the file counts as unsealed, and a save with the box seals them.
TEST(SettingsSecrets, AnOldFileInTheClearReadsAsBeforeAndIsWrittenProtected) {
  const SecretBox box = box_of(1);
  test::TempDir dir;
  Settings old = with_rules();
  for (const AddressField& f : kAddressFields) f.of(old) = std::string("ftp://u:Old5ecret@h/") + f.name;
  test::write_file(dir / "settings.json", data_file_text(old).value());
  fs::permissions(dir / "settings.json", fs::perms(0600));
  for (const SecretBox* b : {&box, static_cast<const SecretBox*>(nullptr)}) {
    const Settings read = load_settings(dir.path(), b);
    EXPECT_EQ(read, old);
  }
  EXPECT_TRUE(settings_unsealed(dir.path(), load_settings(dir.path())));
  ASSERT_TRUE(save_settings(dir.path(), old, &box));
  EXPECT_EQ(test::read_file(dir / "settings.json").find("Old5ecret"), std::string::npos);
  EXPECT_FALSE(settings_unsealed(dir.path(), load_settings(dir.path())));
  EXPECT_EQ(load_settings(dir.path(), &box), old);
}

// A blob opens only onto the address it was made for: one whose field got another
// address, or one copied beside another field, reveals nothing; a damaged one costs
// nothing else of the file.
TEST(SettingsSecrets, ABlobIsNeverGivenToAnotherAddress) {
  const SecretBox box = box_of(1);
  test::TempDir dir;
  Settings s = with_rules();
  s.vpn_url = "https://u:Vpn5ecret@lists.example/vpn.json";
  s.done_webhook = "https://u@hooks.example/done";
  ASSERT_TRUE(save_settings(dir.path(), s, &box));
  Settings read = load_settings(dir.path());
  ASSERT_FALSE(read.vpn_url_sealed.empty());

  Settings moved = read;
  moved.vpn_url = "https://u@elsewhere.example/vpn.json";
  moved.done_webhook_sealed = read.vpn_url_sealed;
  moved.site_rules[1].referer = "https://u@b.example/";
  moved.site_rules[1].referer_sealed = read.vpn_url_sealed;
  moved.proxy_pac = "https://u@wpad.example/wpad.dat";
  moved.proxy_pac_sealed = "not base64!";
  ASSERT_TRUE(save_settings(dir.path(), moved));
  const Settings opened = load_settings(dir.path(), &box);
  EXPECT_EQ(opened.vpn_url, "https://u@elsewhere.example/vpn.json");
  EXPECT_EQ(opened.done_webhook, "https://u@hooks.example/done");
  EXPECT_EQ(opened.site_rules[1].referer, "https://u@b.example/");
  EXPECT_TRUE(opened.vpn_url_sealed.empty() && opened.done_webhook_sealed.empty() &&
              opened.site_rules[1].referer_sealed.empty());
  EXPECT_EQ(opened.proxy_pac, "https://u@wpad.example/wpad.dat");
  EXPECT_EQ(opened.proxy_pac_sealed, "not base64!");
  EXPECT_EQ(opened.site_rules[0], s.site_rules[0]);
}

}  // namespace
}  // namespace kvd::store
