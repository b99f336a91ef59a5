/*
 * Checks the translation tables compiled into the program against three references: the key
 * catalogue, the English table and texts written out here. The tests take a table from table_of,
 * which parses the row's JSON afresh on each call, so nothing a test does to its copy reaches
 * another test. The tests lean on one another: the catalogue is proved free of duplicates and
 * complete for the error texts, every table is then matched to that catalogue, and the remaining
 * tests look for particular words inside single texts. A changed label, error text or product name
 * therefore usually has to be changed in the tables and here together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "base/error.h"
#include "gui/i18n/i18n.h"
#include "gui/i18n/keys.h"

namespace kvd {
namespace {

// The set of numbered placeholders; a translation may use one twice or once.
std::set<std::string> placeholders(const std::string& text) {
  // Only a single digit in braces counts, so "{0}" matches while "{dosya}" and "{10}" do not. The
  // regex is static because compiling it is slow and this function runs twice for each key of each
  // language.
  static const std::regex re(R"(\{[0-9]\})");
  // A set forgets order and repeats, which lets a translation move its placeholders about: "{0}:
  // {1} new files" and a text with {1} before {0} both give the set {0}, {1}.
  std::set<std::string> out;
  // The iterator refers to text and re and copies neither, so both must outlive the loop. The
  // default-constructed end marks the end of the matches.
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.insert(it->str());
  return out;
}

// Finds a language by its code in a linear walk and returns a parsed copy that the caller may
// change. An unknown code and a row that does not parse both record a failure and give an empty
// table, so the calling test runs on and may report more failures that follow from the first.
LocaleTable table_of(std::string_view code) {
  for (const auto& row : builtin_locales()) {
    if (row.code == code) {
      auto t = parse_locale_file(row.json);
      // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
      // used in a function that returns a table.
      EXPECT_TRUE(t) << code;
      return t ? *t : LocaleTable{};
    }
  }
  ADD_FAILURE() << "no table " << code;
  return {};
}

// Every language that is compiled in, with the name it must show.
const std::vector<std::pair<std::string, std::string>> ALL_LANGUAGES = {
    {"tr", "Türkçe"}, {"en", "English"}, {"az", "Azərbaycanca"}, {"bg", "Български"},
    {"bs", "Bosanski"}, {"da", "Dansk"}, {"de", "Deutsch"}, {"el", "Ελληνικά"},
    {"es", "Español"}, {"fr", "Français"}, {"it", "Italiano"}, {"ko", "한국어"},
    {"nb", "Norsk (bokmål)"}, {"nl", "Nederlands"}, {"pl", "Polski"}, {"pt", "Português (Brasil)"},
    {"ru", "Русский"}, {"sq", "Shqip"}, {"th", "ไทย"}, {"uk", "Українська"}, {"zh", "简体中文"}};

// The set drops repeated keys, so its size equals the catalogue's only when no key is listed
// twice. SameKeysAndPlaceholdersAsEnglish relies on that when it compares sizes.
TEST(KeyCatalogue, UniqueAndComplete) {
  std::set<std::string_view> unique(TRANSLATION_KEYS.begin(), TRANSLATION_KEYS.end());
  EXPECT_EQ(unique.size(), TRANSLATION_KEYS.size());
  // Seven day keys, day.0 to day.6, where day.0 is Sunday in the English table. A gap would leave
  // one weekday without a name.
  for (int day = 0; day <= 6; ++day) EXPECT_TRUE(unique.contains("day." + std::to_string(day)));
  for (const char* v : {"theme.v_light", "theme.v_dark", "theme.v_navy", "_name", "_code"}) {
    EXPECT_TRUE(unique.contains(v)) << v;
  }
  // Since the tables are compared with the catalogue, a key proved to be here is also proved to
  // have a text in every language.
  for (const auto& e : ERROR_TEXTS) EXPECT_TRUE(unique.contains(e.key)) << e.key;
}

// Walks the rows and the expected list side by side. The index at only moves forward, so rows that
// swap places are noticed: with tr, az, en the walk stops at 0 for tr and at 2 for az, then finds
// no en from there on and runs to the end of the list.
TEST(BuiltinTables, OrderNamesAndCodes) {
  auto rows = builtin_locales();
  // Fatal on a mismatch, because rows[0] and rows[1] are read by position at the end of the test.
  ASSERT_EQ(rows.size(), ALL_LANGUAGES.size());
  std::size_t at = 0;
  for (const auto& row : rows) {
    while (at < ALL_LANGUAGES.size() && ALL_LANGUAGES[at].first != row.code) ++at;
    // This has to stop the test, since at is used as an index just below and would be past the end
    // of the list.
    ASSERT_LT(at, ALL_LANGUAGES.size()) << "out of order or unknown: " << row.code;
    auto t = table_of(row.code);
    EXPECT_EQ(t["_name"], ALL_LANGUAGES[at].second);
    // The code inside the JSON must agree with the code of the row that carries it; the two are
    // stored separately and could drift apart.
    EXPECT_EQ(t["_code"], row.code);
  }
  EXPECT_EQ(rows[0].code, "tr");
  EXPECT_EQ(rows[1].code, "en");
}

// Holds every language, English included, to the same keys and the same numbered placeholders. A
// placeholder lost in translation would drop a value from the message, and an extra one would have
// no value to show.
TEST(BuiltinTables, SameKeysAndPlaceholdersAsEnglish) {
  auto en = table_of("en");
  for (const auto& row : builtin_locales()) {
    // Adds the language code to each failure in this pass, so the messages below need to give only
    // the key.
    SCOPED_TRACE(row.code);
    auto t = table_of(row.code);
    // Together with the lookups below this proves the key sets equal: the catalogue has no
    // duplicates, so a table of the same size that holds every catalogue key has no room for a key
    // of its own.
    EXPECT_EQ(t.size(), TRANSLATION_KEYS.size());
    for (auto key : TRANSLATION_KEYS) {
      auto it = t.find(key);
      // A missing key is reported by name and skipped, because it->second must not be read at the
      // end position. The other keys are still checked.
      if (it == t.end()) {
        ADD_FAILURE() << "missing " << key;
        continue;
      }
      // Sets are compared, not texts. at() throws if English itself lacks the key, and gtest
      // reports that exception as a failure of this test.
      EXPECT_EQ(placeholders(it->second), placeholders(en.at(std::string(key)))) << key;
      // These two keys are left out of the check for empty texts because both are pinned more
      // tightly: _code is compared with the row's code in OrderNamesAndCodes, and hook.cmd.hint
      // must hold the whole list of names below. That list needs its own check, as placeholders()
      // sees only digits in braces.
      if (key != "_code" && key != "hook.cmd.hint") {
        EXPECT_FALSE(it->second.empty()) << key;
      }
    }
    // The completion command's own names stay as they are in every language.
    EXPECT_NE(t["hook.cmd.hint"].find("{dosya} {klasor} {ad} {adres} {boyut}"), std::string::npos);
  }
}

// English decides what is required: a name is demanded of a translation only when the English text
// for the same key holds it. The search is for exact bytes, so a name that is translated,
// inflected inside the word or written in another case fails.
TEST(BuiltinTables, ProductNamesKept) {
  // The names overlap on purpose or not, but with a plain effect: a text with "Marlune Download
  // Manager" is also searched for "Marlune", which it then holds anyway.
  const std::vector<std::string_view> names = {"Marlune Download Manager", "Marlune", "KVD", "kvd mcp",
                                               "kvd-firefox.xpi"};
  // Keys whose English text is expected to hold at least one of the names. For ft.exts.hint that
  // is "Marlune" alone, so only that name is looked for in the other languages.
  const std::vector<std::string_view> keys = {"api.on.hint", "br.ff_nofx", "crash.body", "fb.q_recommend",
                                              "ft.exts.hint", "kabuk.list", "kabuk.url",
                                              "opt.follow_system.hint", "opt.shell.hint", "tray.show"};
  auto en = table_of("en");
  for (const auto& row : builtin_locales()) {
    auto t = table_of(row.code);
    for (auto key : keys) {
      const auto& want = en.at(std::string(key));
      // Guards against a check that checks nothing. If the English text were reworded and lost its
      // last name, each name would be skipped and the key would pass unseen; any staying false
      // turns that into a failure.
      bool any = false;
      for (auto name : names) {
        if (want.find(name) == std::string::npos) continue;
        any = true;
        EXPECT_NE(t[std::string(key)].find(name), std::string::npos) << row.code << " " << key << " " << name;
      }
      EXPECT_TRUE(any) << key;
    }
  }
}

// Every English text that is quoted for a key, exactly. "opt.pass.hint" is left out: its
// text names this build's password protection (see PasswordHintDescribesThisBuild).
TEST(BuiltinTables, QuotedTexts) {
  // English is read once and compared whole, so punctuation, the single "…" character and the
  // placeholders count as much as the words. The order of the pairs has no meaning; a new pair can
  // go anywhere in the list.
  auto en = table_of("en");
  const std::vector<std::pair<std::string, std::string>> quoted = {
      {"_name", "English"},
      {"_code", "en"},
      {"day.1", "Mon"},
      {"day.2", "Tue"},
      {"day.3", "Wed"},
      {"day.4", "Thu"},
      {"day.5", "Fri"},
      {"day.6", "Sat"},
      {"day.0", "Sun"},
      {"theme.v_light", "Light"},
      {"theme.v_dark", "Dark"},
      {"theme.v_navy", "Navy"},
      {"unit.sec", "s"},
      {"act.sync.hint", "The finished file is checked on the server at intervals; if it has changed, the new version is downloaded. The old file stays until the new one is complete."},
      {"fb.message_hint", "What happened, and what did you expect? (at least 10 characters)"},
      {"fb.survey", "Short survey ({0}/6 answered)"},
      {"fb.tech", "Include technical details: version, operating system and recent download errors (server name only; no addresses or file names)"},
      {"queue.default_name", "Queue {0}"},
      {"add.live.hint", "The broadcast is recorded; pressing Stop or the end of the broadcast closes the recording and the file is ready. A stopped recording cannot be resumed."},
      {"add.sha.bad", "Must be a 64-digit hexadecimal value"},
      {"add.mirrors.hint", "Addresses of the same file on other servers. Those with a matching size share the connections; if one fails, the download continues from the others. Cookies and sign-in data are not sent to other sites."},
      {"rule.hint", "Replaces the general limit on the selected days and hours; the first matching rule applies. If the end is before the start, it runs past midnight. 0 = unlimited."},

      {"end.countdown", "The queue has finished. This will happen in {0} seconds."},
      {"end.hint", "When the queue finishes on its own after downloading at least one file; 60-second countdown first, can be cancelled."},
      {"del.question", "Delete {0} download(s) from the list?"},
      {"net.lost_body", "{0}: will resume where it left off when the connection is back"},
      {"net.waiting", "Waiting for the internet; will resume when the connection is back ({0})"},
      {"status.active", "{0} active download(s)"},
      {"opt.lang.hint", "Changes immediately. New languages can be dropped into the lang folder."},
      {"opt.connections.hint", "8 is best for most servers. Some servers throttle or refuse many connections."},
      {"opt.auto_conns.hint", "Starts with 2 connections and opens another while each one increases speed; the number above becomes the upper limit. Stops when the line is full or the server pushes back."},
      {"opt.reset.hint", "Language and theme are kept."},
      {"dw.mirrors_used", "Sources in use: {0}"},
      {"sr.hint", "Settings for files from particular sites. The first rule whose pattern matches the server name applies; empty fields leave the general setting unchanged. Identity and referrer sent by the browser take precedence over the rule."},
      {"ft.exts.hint", "These files are downloaded by Marlune instead of the browser. Separate with spaces or commas."},
      {"ft.min_size.hint", "Even if the extension is not listed. 0 = off."},
      {"ft.skip_sites.hint", "The browser downloads from these sites. * wildcard allowed."},
      {"skip.question", "You cancelled a download from {0} twice. Should the browser handle downloads from this site from now on?"},
      {"opt.category_folders.hint", "When off, every file goes to the download folder, except categories given a folder below."},
      {"cat.col.folder", "Folder (empty = automatic)"},
      {"hook.cmd.hint", "Runs after each download. Available: {dosya} {klasor} {ad} {adres} {boyut}. Put values containing spaces in double quotes. The command doesn't go through a shell."},
      {"hook.webhook.hint", "A notification is sent to this address when a download finishes. Telegram, Discord, Slack, ntfy and Gotify addresses are recognized and get messages in their own format; other addresses receive name, path, URL and size as JSON."},
      {"hook.service", "Recognized service: {0}"},
      {"hook.msg_done", "Download finished: {0}"},
      {"hook.msg_failed", "Download failed: {0}"},
      {"opt.keep_date.hint", "When on, the downloaded file's modified date is the date on the server, not the moment it was downloaded (if the server reports it)."},
      {"opt.extract.hint", "zip, 7z, rar and tar archives are extracted into a folder of the same name next to them. The archive is kept; password-protected archives are not extracted. Extracted files are marked as downloaded from the internet."},
      {"dup.content_of", "Same content as: {0}"},
      {"opt.retries.hint", "How many times in a row a failing part is retried (resets on progress)."},
      {"opt.timeout.hint", "If no data arrives for this long, the connection is reopened."},
      {"opt.watchdog.hint", "A connection far slower than the others is closed and reopened at the same point. Off while a speed limit is set."},
      {"px.pac_url.hint", "The .pac address from your organization. Leave empty to detect it on the network (WPAD)."},
      {"px.kind.hint", "SOCKS4 is only for old servers; it doesn't support user name and password."},
      {"lg.win_sites.hint", "Separate with spaces, * is a wildcard. If empty, only local network names without a dot (e.g. fileserver). Your identity is never sent to other sites."},
      {"px.sites.hint", "Empty: every download goes through the proxy. Otherwise only these; the rest download directly at full speed. * wildcard; a domain also covers its subdomains."},
      {"update.jobs_note", "Running downloads are stopped; you can resume them after the restart."},
      {"opt.auto_update.hint", "Once a day. A new version is downloaded and verified in the background; you are asked before it is installed."},
      {"relink.hint", "If the link has expired, get a new download address from the page and paste it here. If it's the same file, the download continues where it left off."},
      {"bulk.depth.hint", "0: this page only. 1: pages it links to are scanned too, 2: their links as well… Up to 300 pages."},
      {"bulk.pages", "{0} pages scanned"},
      {"bulk.only_new.hint", "Hides files already added to the queue with this project; rescanning the site leaves only new files"},
      {"bulk.auto.hint", "The saved project is rescanned in the background at this interval; files not seen before are added to the queue and downloaded automatically"},
      {"bulk.auto_failed", "Automatic scan failed: {0}"},
      {"bulk.auto_found", "{0}: {1} new files added to the queue"},
      {"bulk.filter.hint", "Separate patterns with spaces. A pattern with * matches the whole address (e.g. *.iso); one without is searched inside the address (e.g. /download/). If Include is empty, everything is taken. Pages matching Exclude are also skipped while scanning."},
      {"bulk.pattern_hint", "Write a range in square brackets: [1-50] numbers, [001-120] zero padded, [a-z] letters."},
      {"bulk.count", "{0} files selected"},
      {"bulk.added", "{0} downloads added to the queue"},
      {"bulk.exported", "{0} addresses exported"},
      {"opt.done_close.hint", "It closes by itself after this many seconds. 0 = it stays until you close it."},
      {"vpn.source.hint", "The list is replaced with the JSON at this address. A broken or invalid list is refused and the old one stays."},
      {"vpn.updated", "List updated: {0} servers"},
      {"vpn.loaded", "Read from the file: {0} servers"},
      {"vpn.testing", "Testing: {0}…"},
      {"vpn.works", "Working: {0}"},
      {"vpn.broken", "This server does not work ({0}). Choose another server from the list."},
      {"vpn.public_tip", "Public proxy: its owner is unknown. For safety only https downloads go through it; http downloads go direct."},
      {"crash.privacy", "The report contains only technical details: version, Linux version and where in the program the error occurred. Your download addresses, file names and folders are not sent."},
      {"opt.quota_on.hint", "When this much data is downloaded within the period, downloads pause and resume automatically later."},
      {"status.quota_full", "Quota reached, resuming in {0}"},
      {"status.today", "Today: {0}"},
      {"status.month", "This month: {0}"},
      {"err.file", "File error: {0}"},
      {"err.no_space", "Not enough disk space: {0} needed, {1} free"},
      {"err.net", "Network error: {0}"},
      {"err.proxy", "The proxy server refused the connection: {0}"},
      {"err.tls", "Could not establish a secure connection (TLS): {0}"},
      {"err.bad_url", "Invalid address: {0}"},
      {"err.http", "The server returned HTTP error {0}"},
      {"err.busy", "The server is busy (HTTP {0}); it will be retried later"},
      {"err.http_range", "The server answered the range request with HTTP {0}"},
      {"err.changed", "The file has changed on the server: size {1} instead of {0}"},
      {"err.bad_range", "The server sent the wrong range ({0} requested, {1} received)"},
      {"err.sha", "SHA-256 hash does not match (expected {0}, got {1}); the file was left as {2}"},
      {"err.state_save", "The download stopped but the resume data could not be saved ({0}); if restarted it will download from the beginning"},
      {"err.disk_corrupt", "{0} blocks are still corrupt on disk after being downloaded again (possible disk or memory fault); the file was left as {1}"},
      {"err.hls_bad", "Could not read the stream playlist (m3u8) ({0})"},
      {"err.hls_crypto", "This stream is protected ({0}); only AES-128 encrypted streams can be decrypted"},
      {"err.dash_bad", "Could not read the stream manifest (mpd) ({0})"},
      {"err.dash_drm", "This stream is DRM-protected ({0}); protected streams cannot be downloaded"},
      {"err.ftp_url", "Invalid FTP address: {0}"},
      {"err.ftp_reply", "The FTP server sent a reply that could not be understood: {0}"},
      {"err.ftp_busy", "The FTP server is busy (too many connections): {0}"},
      {"err.ftp_login", "FTP login was refused: {0}"},
      {"err.ftp_missing", "FTP: the file does not exist or cannot be accessed: {0}"},
      {"err.ftp_failed", "FTP {0} command failed ({1}): {2}"},
      {"err.ftps_auth", "The server did not accept an encrypted connection (AUTH TLS); the password was not sent: {0}"},
      {"api.no_item", "No download with this id: {0}"},
      {"zip.hint", "The whole archive is not downloaded: only the files you pick are fetched from the server and extracted. They are added to the queue."},
      {"zip.count", "{0} files, {1} selected ({2})"},
      {"zip.download", "Download selected ({0})"},
      {"err.zip_bad", "Could not read the ZIP contents ({0})"},
      {"err.zip_method", "This compression method is not supported (method {0})"},
      {"bulk.size_left", "{0} left"},
      {"bulk.offline_running", "{0} pages, {1} files saved…"},
      {"bulk.offline_done", "Offline copy ready: {0} pages, {1} files"},
      {"bulk.offline_failed", "{0} addresses could not be fetched"},
      {"err.save", "Could not save the list or settings"},
      // The answers of the local API.
      {"api.off", "Local API is off. Turn it on in Options > General > Local API."},
      {"api.bad_url", "Invalid address"},
  };
  // Not fatal, so one run lists every text that differs, each with its key.
  for (const auto& [k, v] : quoted) EXPECT_EQ(en[k], v) << k;
  // The Turkish error texts are the engine's own, and the local API answers in Turkish too.
  auto tr = table_of("tr");
  // ERROR_TEXTS is the reference here and the Turkish table must repeat it byte for byte.
  // Rewording an error in the engine therefore needs the same edit in the Turkish table.
  for (const auto& e : ERROR_TEXTS) EXPECT_EQ(tr[std::string(e.key)], e.text) << e.key;
  // Texts that are compared by hand because they are written out for the local API and not taken
  // from ERROR_TEXTS.
  const std::vector<std::pair<std::string, std::string>> turkish = {
      {"api.off", "Yerel API kapalı. Seçenekler > Genel > Yerel API'den açın."},
      {"api.bad_url", "Geçersiz adres"},
      {"api.no_item", "Bu kimlikte indirme yok: {0}"},
  };
  for (const auto& [k, v] : turkish) EXPECT_EQ(tr[k], v) << k;
  // The theme names are short words that stand alone in the interface, so they are pinned in
  // Turkish as they are in English above.
  EXPECT_EQ(tr["theme.v_light"], "Açık");
  EXPECT_EQ(tr["theme.v_dark"], "Koyu");
  EXPECT_EQ(tr["theme.v_navy"], "Lacivert");
}

// The hint must name the cipher and the key store in each language, spelled as here, and must not
// name the Windows facility. A translation that carries over text written for Windows fails on the
// last search.
TEST(BuiltinTables, PasswordHintDescribesThisBuild) {
  for (const auto& row : builtin_locales()) {
    auto t = table_of(row.code);
    const auto& hint = t["opt.pass.hint"];
    EXPECT_NE(hint.find("AES-256-GCM"), std::string::npos) << row.code;
    EXPECT_NE(hint.find("Secret Service"), std::string::npos) << row.code;
    // A search that must find nothing would also pass on an empty hint; the two searches before it
    // rule that case out.
    EXPECT_EQ(hint.find("DPAPI"), std::string::npos) << row.code;
  }
}

// The scan, the wake timer and the crash report name what this build uses in every language, never Windows.
TEST(BuiltinTables, ScanAndWakeHintsNameThisBuildsFacilities) {
  // One name per pair, so a text that must hold two names appears twice: opt.virus_scan.hint has
  // to mention both ClamAV and clamscan, while opt.virus_scan.none needs only clamscan.
  const std::vector<std::pair<std::string, std::string>> named = {
      {"opt.virus_scan.hint", "ClamAV"}, {"opt.virus_scan.hint", "clamscan"},
      {"opt.virus_scan.none", "clamscan"}, {"sch.wake.hint", "CAP_WAKE_ALARM"}, {"crash.privacy", "Linux"}};
  for (const auto& row : builtin_locales()) {
    auto t = table_of(row.code);
    for (const auto& [key, name] : named) {
      EXPECT_NE(t[key].find(name), std::string::npos) << row.code << " " << key;
      // Runs once per pair, so a key listed twice is searched twice for the same word. That costs
      // nothing and keeps the list simple.
      EXPECT_EQ(t[key].find("Windows"), std::string::npos) << row.code << " " << key;
    }
  }
}


// Notes that point at other controls or files name them as they are shown.
TEST(BuiltinTables, NotesNameTheControlsAndFilesTheyPointAt) {
  // The expected words are built from the labels in the table and not typed in, so renaming a
  // control without updating the note that mentions it fails here.
  auto en = table_of("en");
  // The note must give the path as the user sees it: the label of px.manual, then " > SOCKS5",
  // with exactly these spaces.
  EXPECT_NE(en["px.vpn_note"].find(en["px.manual"] + " > SOCKS5"), std::string::npos);
  EXPECT_NE(en["px.vpn_note"].find(en["px.none"]), std::string::npos) << "Direct is fine with a VPN program";
  EXPECT_NE(en["vpn.list.hint"].find("vpn_sunucular.json"), std::string::npos);
  // Dropping the first byte lets a label such as "User name" match "user name" in the middle of a
  // sentence. One byte is enough because the English label starts with an ASCII letter. The label
  // must not be empty, or substr would throw.
  EXPECT_NE(en["vpn.list.hint"].find(en["px.user"].substr(1)), std::string::npos) << "the user name field is named";
  // As proxy_url has it: the Proxy page's login goes to no server on the list.
  EXPECT_NE(en["vpn.list.hint"].find("never sent to a server on the list"), std::string::npos);
  EXPECT_NE(en["vpn.auto.hint"].find("old list stays"), std::string::npos);
  // The server list's note says in every language what it says in English: the file
  // the servers come from, and what becomes of the user name field (named by the
  // label as the page shows it, less its first letter, which may be a capital).
  for (const auto& row : builtin_locales()) {
    auto t = table_of(row.code);
    EXPECT_NE(t["vpn.list.hint"].find("vpn_sunucular.json"), std::string::npos) << row.code;
    const std::string& user = t["px.user"];
    // Finds where the second character of the label starts. In UTF-8 the bytes after the first of
    // a character have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. A Latin "U" leaves
    // first at 1, a two-byte Cyrillic letter moves it to 2 and a three-byte Chinese character to
    // 3. Cutting at byte 1 would leave half a character at the front, and that could match only
    // where the same first letter is used.
    std::size_t first = 1;
    while (first < user.size() && (static_cast<unsigned char>(user[first]) & 0xC0) == 0x80) ++first;
    // The rest of the label has to appear unchanged, so a translation that inflects the end of the
    // words inside the note fails.
    EXPECT_NE(t["vpn.list.hint"].find(user.substr(first)), std::string::npos) << row.code << ": " << user;
  }
  // Every file-manager verb that is written is named on the General page.
  for (const auto& row : builtin_locales()) {
    auto t = table_of(row.code);
    // Both verbs are looked up by their label in the same language, capitals included. An empty
    // label would be found in any text, but SameKeysAndPlaceholdersAsEnglish already refuses empty
    // texts for these keys.
    for (const char* verb : {"kabuk.url", "kabuk.here"})
      EXPECT_NE(t["opt.shell.hint"].find(t[verb]), std::string::npos) << row.code << " " << verb;
  }
}

}  // namespace
}  // namespace kvd
