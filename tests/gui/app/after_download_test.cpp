// After a download: archives made here with libarchive (zip, tar.gz, 7z, and hostile
// ones) unpack into "stem" or "stem (n)" or fail leaving nothing; clamscan runs over
// a private signature database made at test time.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "gui/app/after_download.h"
#include "gui/app/fakes.h"
#include "gui/store/data_file.h"
#include "support/files.h"
#include "support/fsync_hook.h"

namespace kvd::app {
namespace {

namespace fs = std::filesystem;

struct Member {
  std::string name;
  std::string data;  // a regular file's bytes
  mode_t type = AE_IFREG;
  // A symlink's target is read from the link's own folder, so "inner.bin" under sub/ means
  // sub/inner.bin.
  std::string link;  // symlink or hard link target
  // Zero together with AE_IFLNK makes write_archive store a hard link, so a symlink needs some
  // permission bit set.
  mode_t perm = 0644;
};

Member file(std::string name, std::string data, mode_t perm = 0644) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  m.perm = perm;
  return m;
}
// The default permissions are not zero, which keeps a symlink made here from being written as a
// hard link.
Member special(std::string name, mode_t type, std::string link = "", mode_t perm = 0755) {
  Member m;
  m.name = std::move(name);
  m.type = type;
  m.link = std::move(link);
  m.perm = perm;
  return m;
}
// A hard link: marked by a link type with no permissions.
Member hard_link(std::string name, std::string to) { return special(std::move(name), AE_IFLNK, std::move(to), 0); }

// Writes the members in the order given, which lets a case put a good member ahead of a bad one.
// The ASSERT inside leaves only this helper when it fails; the calling test goes on.
void write_archive(const fs::path& p, const std::vector<Member>& members, int format, int filter = ARCHIVE_FILTER_NONE) {
  archive* a = archive_write_new();
  archive_write_set_format(a, format);
  if (filter != ARCHIVE_FILTER_NONE) archive_write_add_filter(a, filter);
  ASSERT_EQ(archive_write_open_filename(a, p.c_str()), ARCHIVE_OK);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    // A hard link entry carries only its name and target: no file type, size or data of its own.
    if (m.type == AE_IFLNK && m.perm == 0) {
      archive_entry_set_hardlink(e, m.link.c_str());
    } else {
      archive_entry_set_filetype(e, m.type);
      archive_entry_set_perm(e, m.perm);
      if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
      // On Linux major 1, minor 3 is the null device.
      if (m.type == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
      // The header goes out before the data, so the size must be set by now. Members other than
      // regular files declare 0 and get no data below.
      archive_entry_set_size(e, m.type == AE_IFREG ? static_cast<la_int64_t>(m.data.size()) : 0);
    }
    archive_write_header(a, e);
    if (m.type == AE_IFREG && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  // Closing writes what the format keeps at its end, such as the central directory of a ZIP, so
  // the archive is complete only after this.
  archive_write_close(a);
  archive_write_free(a);
}

// An empty list means the step reported nothing, which differs from a step that ran and failed:
// that one leaves an entry holding its error or outcome.
struct Outcome {
  std::vector<ScanResult> scans;
  std::vector<ExtractResult> extracts;
};

// Runs the job on the calling thread, so by the time it returns both mailboxes hold whatever was
// posted. An empty scanner stands for none being found. The quarantine is the folder "q" beside
// the file.
Outcome run(const fs::path& path, bool scan, bool extract, std::vector<std::string> scanner = {},
        std::string address = "https://files.example/a") {
  AfterDownloadJob job;
  job.path = path;
  job.address = std::move(address);
  job.referrer = "https://files.example/page";
  job.name = path.filename().string();
  job.scan = scan;
  job.extract = extract;
  job.scanner = std::move(scanner);
  job.quarantine = path.parent_path() / "q";
  job.scan_results = std::make_shared<jobs::Mailbox<ScanResult>>();
  job.extract_results = std::make_shared<jobs::Mailbox<ExtractResult>>();
  int repaints = 0;
  job.repaint = [&repaints] { ++repaints; };
  // The job is moved into the call below, so the test keeps its own shared pointers to read the
  // mailboxes afterwards.
  auto scans = job.scan_results;
  auto extracts = job.extract_results;
  after_download_thread(std::move(job));
  Outcome r{scans->take_all(), extracts->take_all()};
  // One repaint is due for each posted result: a scan followed by an unpack makes two, and a
  // threat that stops the unpack makes one.
  EXPECT_EQ(repaints, static_cast<int>(r.scans.size() + r.extracts.size()));
  return r;
}

// Paths are relative to the root and sorted, because directory iteration has no fixed order.
// Hidden entries are included, and symlinked folders are listed but not entered.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Some file systems refuse user attributes, so callers ask here before checking for one. The probe
// file is removed again to stay out of later listings.
bool user_xattrs_work(const fs::path& dir) {
  const fs::path probe = dir / ".xattr-probe";
  kvd::test::write_file(probe, "x");
  bool ok = ::setxattr(probe.c_str(), "user.kvd.test", "1", 1, 0) == 0;
  fs::remove(probe);
  return ok;
}

// The ending is matched without regard to case, and a double one goes as a whole: "backup.tar.gz"
// gives "backup", not "backup.tar". ".zip" would leave an empty stem and "/d/" has no file name,
// so neither gives a stem.
TEST(AfterDownload, ArchiveStems) {
  struct {
    const char* name;
    std::optional<std::string> stem;
  } const cases[] = {
      {"photos.ZIP", "photos"}, {"backup.tar.gz", "backup"}, {"a.TAR.ZST", "a"}, {"x.tbz2", "x"},
      {"s.7z", "s"},            {".zip", std::nullopt},      {"doc.pdf", std::nullopt}, {"t.tar.bz2", "t"},
  };
  for (const auto& c : cases) EXPECT_EQ(archive_stem(fs::path("/d") / c.name), c.stem) << c.name;
  EXPECT_EQ(archive_stem("/d/"), std::nullopt);
}

TEST(AfterDownload, ZipTarGzAnd7zUnpackBesideTheArchive) {
  struct {
    const char* file;
    int format, filter;
  } const cases[] = {
      {"photos.ZIP", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE},
      {"backup.tar.gz", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP},
      {"set.7z", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    kvd::test::TempDir dir("kvd-unpack");
    const fs::path archive = dir / c.file;
    write_archive(archive,
                  {file("top.txt", "hello"), special("sub/", AE_IFDIR), file("sub/inner.bin", std::string(70000, 'z')),
                   special("sub/link", AE_IFLNK, "inner.bin"), file("run.sh", "#!/bin/sh\n", 04755)},
                  c.format, c.filter);
    const std::string stem = archive_stem(archive).value();
    // Two folders of that name stand there already.
    fs::create_directories(dir / stem);
    // The numbering starts at 2, so with "photos" and "photos (2)" taken, the first free name is
    // "photos (3)".
    fs::create_directories(dir / (stem + " (2)"));
    Outcome r = run(archive, false, true);
    ASSERT_EQ(r.extracts.size(), 1u);
    ASSERT_TRUE(r.extracts[0].result) << r.extracts[0].result.error();
    const fs::path target = dir / (stem + " (3)");
    EXPECT_EQ(*r.extracts[0].result, target);
    EXPECT_EQ(listing(target), (std::vector<std::string>{"run.sh", "sub", "sub/inner.bin", "sub/link", "top.txt"}));
    EXPECT_EQ(kvd::test::read_file(target / "top.txt"), "hello");
    // Reading through the link gives the 70000 bytes of inner.bin, which shows that the relative
    // target still works in the unpacked folder.
    EXPECT_EQ(kvd::test::read_file(target / "sub/link"), std::string(70000, 'z'));
    struct stat st {};
    ASSERT_EQ(::stat((target / "run.sh").c_str(), &st), 0);
    // The mask covers set-user-id, set-group-id and sticky. The archive stores run.sh as 04755, so
    // its 04000 has to be dropped on the way out.
    EXPECT_EQ(st.st_mode & 07000, 0u) << "no set-id bits";
    if (user_xattrs_work(dir.path())) {
      char buf[256] = {};
      // getxattr returns the length and adds no terminator; the zeroed buffer ends the string for
      // the comparison.
      ASSERT_GT(::getxattr((target / "sub/inner.bin").c_str(), "user.xdg.origin.url", buf, sizeof buf), 0);
      EXPECT_STREQ(buf, "https://files.example/a");
    }
    EXPECT_TRUE(r.scans.empty());
  }
}

TEST(AfterDownload, HostileOrDamagedArchivesLeaveNothingBehind) {
  struct {
    const char* what;
    std::vector<Member> members;
    bool truncate = false;
  } const cases[] = {
      {"dot-dot", {file("ok.txt", "1"), file("../escaped.txt", "x")}},
      {"nested dot-dot", {file("a/../../escaped.txt", "x")}},
      {"absolute", {file("@ROOT@/escaped.txt", "x")}},
      {"link out", {special("out", AE_IFLNK, "../../")}},
      {"absolute link", {special("out", AE_IFLNK, "/etc")}},
      {"hard link out", {hard_link("h", "../escaped.txt")}},
      {"device", {special("null", AE_IFCHR)}},
      {"fifo", {special("pipe", AE_IFIFO)}},
      {"damaged", {file("big.bin", std::string(200000, 'q'))}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvd::test::TempDir dir("kvd-hostile");
    // The archive sits one level below the temporary root, so a file that climbed out of the
    // unpack folder, or was written to the root by absolute path, would show up in the listing at
    // the end.
    fs::create_directories(dir / "dl");
    const fs::path archive = dir / "dl" / "evil.tar";
    auto members = c.members;
    // The root's path is known only at run time, so the absolute case holds a six-character mark
    // that is replaced here, in a copy of the constant members.
    for (auto& m : members)
      if (auto at = m.name.find("@ROOT@"); at != std::string::npos) m.name.replace(at, 6, dir.path().string());
    write_archive(archive, members, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED);
    // The tar is not compressed and is nearly all big.bin, so half its length falls inside that
    // member's data: the unpack has already begun when the input ends.
    if (c.truncate) fs::resize_file(archive, fs::file_size(archive) / 2);
    Outcome r = run(archive, false, true);
    ASSERT_EQ(r.extracts.size(), 1u);
    EXPECT_FALSE(r.extracts[0].result);
    // Only the archive may remain. In the first case this also covers ok.txt, a valid member that
    // comes before the bad one.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"dl", "dl/evil.tar"}));
  }
}

// A power cut just after the unpack's notice finds the folder whole under its name,
// and one after a quarantine finds the file there: what is put in place is on the
// disk before its name, and the folders' new names after.
TEST(AfterDownload, WhatItPutsInPlaceIsOnTheDiskBeforeItsNameAndItsNameAfter) {
  using Flush = kvd::test::FlushRecord::Flush;
  // Records flushes only while the body runs, so the checks that follow add nothing to them. The
  // checks read a flush's names as those standing in the recorded folder at that moment, which is
  // how they tell before a rename from after it.
  auto recorded = [](const fs::path& dir, const std::function<void()>& body) {
    std::optional<kvd::test::FlushRecord> record(dir);
    body();
    auto flushes = record->take();
    record.reset();
    return flushes;
  };
  {
    SCOPED_TRACE("unpacked");
    kvd::test::TempDir dir("kvd-unpack-flush");
    const fs::path archive = dir / "photos.zip";
    write_archive(archive,
                  {file("top.txt", "hello"), special("sub/", AE_IFDIR), file("sub/inner.bin", std::string(70000, 'z')),
                   special("sub/link", AE_IFLNK, "inner.bin")},
                  ARCHIVE_FORMAT_ZIP);
    Outcome r;
    const auto flushes = recorded(dir.path(), [&] { r = run(archive, false, true); });
    ASSERT_EQ(r.extracts.size(), 1u);
    ASSERT_TRUE(r.extracts[0].result) << r.extracts[0].result.error();
    const fs::path target = dir / "photos";
    // The empty string stands for the unpacked folder itself: its own entries must be on the disk
    // too, not just the files' bytes.
    for (const char* inside : {"top.txt", "sub/inner.bin", "sub", ""}) {
      SCOPED_TRACE(inside);
      // The lookup uses the final path, though the flush wanted is one made before "photos"
      // existed under that name.
      const auto found = kvd::test::FlushRecord::of(flushes, target / inside);
      EXPECT_TRUE(std::ranges::any_of(found, [](const Flush* f) { return !f->names.contains("photos"); }))
          << "not on the disk before the folder took its name";
    }
    // The last flush of the parent counts. One made before the rename would lack "photos", and the
    // new name could then be lost in a power cut.
    const auto folder = kvd::test::FlushRecord::of(flushes, dir.path());
    if (folder.empty())
      ADD_FAILURE() << "the folder was never flushed";
    else
      EXPECT_EQ(folder.back()->names, (std::set<std::string>{"photos", "photos.zip"}));
  }
  {
    SCOPED_TRACE("quarantined");
    kvd::test::TempDir dir("kvd-quarantine-flush");
    const fs::path infected = dir / "bad.zip";
    kvd::test::write_file(infected, "stands for a virus");
    Outcome r;
    // A scanner that finds every file infected.
    const std::vector<std::string> finds_all = {"sh", "-c", "exit 1", "scanner"};
    // Arguments added after the command become the shell's positional parameters, so the script
    // ignores them and its status of 1 decides, the status clamscan gives for a found virus.
    const auto flushes = recorded(dir.path(), [&] { r = run(infected, true, true, finds_all); });
    ASSERT_EQ(r.scans.size(), 1u);
    ASSERT_EQ(r.scans[0].outcome, SCAN_THREAT);
    const auto data = kvd::test::FlushRecord::of(flushes, dir / "q" / "bad.zip");
    EXPECT_TRUE(std::ranges::any_of(data, [](const Flush* f) { return f->names.contains("bad.zip"); }))
        << "not on the disk before it was moved";
    // A move changes two folders, one gaining the name and one losing it. Both need a flush from
    // after "bad.zip" has left the download folder.
    auto after_move = [](const Flush* f) { return !f->names.contains("bad.zip"); };
    EXPECT_TRUE(std::ranges::any_of(kvd::test::FlushRecord::of(flushes, dir / "q"), after_move))
        << "the quarantine's new name was not flushed";
    EXPECT_TRUE(std::ranges::any_of(kvd::test::FlushRecord::of(flushes, dir.path()), after_move))
        << "the name's leaving was not flushed";
  }
}

// Gives the digest as lower-case hex, 32 digits for the 16 bytes of an MD5, the form a signature
// line takes.
std::string md5_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // Two digits and the terminator that snprintf writes.
    char b[3];
    std::snprintf(b, sizeof b, "%02x", md[i]);
    out += b;
  }
  return out;
}

TEST(AfterDownload, ClamscanWithAPrivateSignatureDatabase) {
  const std::vector<std::string> installed = find_virus_scanner();
  if (installed.empty()) GTEST_SKIP() << "clamscan is not installed";
  kvd::test::TempDir dir("kvd-scan");
  const std::string bad = "this stands for a virus, and only here";
  const fs::path db = dir / "test.hdb";
  kvd::test::write_file(db, md5_hex(bad) + ":" + std::to_string(bad.size()) + ":Kvd.Test.Signature\n");
  std::vector<std::string> scanner = installed;
  // With its own database named, clamscan does not depend on the signatures installed on the
  // machine.
  scanner.push_back("--database=" + db.string());

  fs::create_directories(dir / "dl");
  const fs::path infected = dir / "dl" / "bad.zip";
  kvd::test::write_file(infected, bad);
  Outcome threat = run(infected, true, true, scanner);
  ASSERT_EQ(threat.scans.size(), 1u);
  EXPECT_EQ(threat.scans[0].outcome, SCAN_THREAT);
  EXPECT_TRUE(threat.extracts.empty()) << "a threat is never unpacked";
  EXPECT_FALSE(fs::exists(infected));
  // The quarantined file keeps its name and bytes.
  EXPECT_EQ(kvd::test::read_file(dir / "dl" / "q" / "bad.zip"), bad);

  // The same database finds nothing in this one, so the scan's verdict lets the unpack go ahead.
  const fs::path clean = dir / "dl" / "good.zip";
  write_archive(clean, {file("a.txt", "fine")}, ARCHIVE_FORMAT_ZIP);
  Outcome ok = run(clean, true, true, scanner);
  ASSERT_EQ(ok.scans.size(), 1u);
  EXPECT_EQ(ok.scans[0].outcome, SCAN_CLEAN);
  ASSERT_EQ(ok.extracts.size(), 1u);
  EXPECT_TRUE(ok.extracts[0].result);
}

// Only a threat holds back the unpack. A missing scanner, a status of 2 and a program that cannot
// be started each still post a scan result, and the archive stays where it was.
TEST(AfterDownload, NoScannerOrAFailingOneStillUnpacks) {
  struct {
    const char* what;
    std::vector<std::string> scanner;
    std::uint8_t outcome;
  } const cases[] = {
      {"no scanner", {}, SCAN_NO_SCANNER},
      {"scanner error", {"sh", "-c", "exit 2", "scanner"}, SCAN_FAILED},
      {"scanner missing", {"/nonexistent/clamscan"}, SCAN_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvd::test::TempDir dir("kvd-noscan");
    const fs::path pack = dir / "pack.zip";
    write_archive(pack, {file("a.txt", "fine")}, ARCHIVE_FORMAT_ZIP);
    Outcome r = run(pack, true, true, c.scanner);
    ASSERT_EQ(r.scans.size(), 1u);
    EXPECT_EQ(r.scans[0].outcome, c.outcome);
    ASSERT_EQ(r.extracts.size(), 1u);
    EXPECT_TRUE(r.extracts[0].result);
    EXPECT_TRUE(fs::exists(pack));
  }
}

// A core with these switches whose list holds one row, downloading `file` into the
// downloads folder; it finishes once the test ends its kept job. The file's path.
fs::path start_downloading(test::AppHarness& h, bool extract, bool scan, const std::string& file) {
  // Settings and list are written before the core starts, since they are what it is to start from.
  store::Settings s = h.default_settings();
  s.auto_extract = extract;
  s.virus_scan = scan;
  h.write_settings(s);
  store::Item row;
  row.id = 1;
  row.url = "https://files.example/" + file;
  row.dest = h.downloads_folder() / file;
  row.status = store::ItemStatus::Stopped;
  store::save_downloads(h.data(), {row});
  h.start().start_download(1);
  return row.dest;
}

TEST(AfterDownload, AFinishedArchiveIsUnpackedAndItsResultsBecomeNotices) {
  struct {
    const char* file;
    bool auto_extract, virus_scan;
    bool thread;
    std::vector<std::string> notices;
  } const cases[] = {
      {"pack.zip", true, false, true, {"Archive extracted"}},
      {"doc.pdf", true, false, false, {}},
      {"doc.pdf", false, true, true, {}},  // no scanner installed: no failure notice
      {"pack.zip", false, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.auto_extract ? " extract" : "") + (c.virus_scan ? " scan" : ""));
    test::AppHarness h;
    const fs::path dest = start_downloading(h, c.auto_extract, c.virus_scan, c.file);
    App& app = *h.app;
    // Stands for the downloaded bytes. Even doc.pdf gets ZIP content, so the cases show that the
    // name, not the content, decides whether to unpack.
    write_archive(dest, {file("a.txt", "x")}, ARCHIVE_FORMAT_ZIP);
    h.finish(1, {ResultCode::Done, ""});
    // Counted before the tick, so the download's own job is left out and only a thread started by
    // the finish makes a difference.
    const std::size_t before = h.threads.bodies.size();
    app.tick();
    ASSERT_EQ(h.threads.bodies.size(), before + (c.thread ? 1 : 0));
    if (c.thread) h.threads.bodies.back()();
    // The first tick saw the finish and started the thread; this one collects the posted results
    // and turns them into notices.
    app.tick();
    std::vector<std::string> texts;
    for (const auto& t : app.toasts) texts.push_back(t.text);
    EXPECT_EQ(texts, c.notices);
    EXPECT_EQ(fs::exists(h.downloads_folder() / "pack"), c.thread && c.auto_extract);
  }
}

// An unpack still under way when the program exits stops and leaves no folder,
// neither the target nor the hidden one it was being written into.
TEST(AfterDownload, AnUnpackInterruptedByTheExitLeavesNothing) {
  test::AppHarness h;
  const fs::path dest = start_downloading(h, true, false, "pack.zip");
  App& app = *h.app;
  write_archive(dest, {file("a.bin", std::string(300000, 'a')), file("b.bin", std::string(300000, 'b'))},
                ARCHIVE_FORMAT_ZIP);
  h.finish(1, {ResultCode::Done, ""});
  app.tick();
  ASSERT_EQ(h.threads.bodies.size(), 2u) << "the download's job, then the unpacking";
  // The unpacking body has not run yet, so the exit is already under way at its first step.
  app.on_exit();
  h.threads.bodies.back()();  // the unpacking thread goes on after the exit began
  EXPECT_EQ(listing(h.downloads_folder()), (std::vector<std::string>{"pack.zip"}));
}

// Without a scanner given, clamscan is looked for once for the run and never on the
// drawing thread: a download finished before anyone asked looks on its own thread,
// when it runs; one finished after the Options page's look takes that answer.
TEST(AfterDownload, ClamscanIsLookedForOnceAndNeverOnTheDrawingThread) {
  kvd::test::TempDir bin("scanner-path");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.path().c_str(), 1);
  // Restores PATH on every way out of the test, a failed ASSERT included. It refers to old_path,
  // which is declared earlier and so outlives it.
  struct PathBack {
    const std::string& old;
    ~PathBack() { ::setenv("PATH", old.c_str(), 1); }
  } path_back{old_path};
  const fs::path scanned = bin / "scanned.txt";
  struct {
    const char* name;
    bool options_first;  // the Options page's line asked (and got "none") first
    // Whether the scanner script runs. It is installed only after the download ends: a look made
    // in the scan's body finds it, while the Options page's earlier look found none and that
    // answer stands.
    bool scans;
  } const cases[] = {{"a download first", false, true}, {"the Options page first", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's script and output would otherwise count as this one's.
    fs::remove(bin / "clamscan");
    fs::remove(scanned);
    test::AppHarness h;
    // Takes away the scanner answer the harness supplies, so the core has to look along PATH
    // itself.
    h.virus_scanner.reset();
    const fs::path dest = start_downloading(h, false, true, "doc.pdf");
    App& app = *h.app;
    if (c.options_first) {
      EXPECT_FALSE(app.virus_scanner_installed()) << "no answer before the look";
      ASSERT_EQ(h.threads.bodies.size(), 2u) << "the download's job and the look";
      h.threads.bodies.back()();
      // Dropped once run, so that the count of two below means the same in both cases.
      h.threads.bodies.pop_back();
      EXPECT_EQ(app.virus_scanner_installed(), false);
    }
    kvd::test::write_file(dest, "%PDF");
    h.finish(1, {ResultCode::Done, ""});
    app.tick();
    ASSERT_EQ(h.threads.bodies.size(), 2u) << "the download's job and the scan's";
    // Installed after the download ended, before its scan runs.
    kvd::test::write_file(bin / "clamscan", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"${0%/*}/scanned.txt\"\n");
    ::chmod((bin / "clamscan").c_str(), 0755);
    // The script writes its arguments, one to a line, beside itself. PATH holds only the test's
    // folder, so it names its shell by full path and needs no other program from there.
    h.threads.bodies.back()();
    EXPECT_EQ(fs::exists(scanned), c.scans);
    if (c.scans) {
      // The "--" ends the options, so a path starting with a dash is still taken as a file.
      EXPECT_EQ(kvd::test::read_file(scanned), "--no-summary\n--\n" + dest.string() + "\n");
    }
    // With the script gone a new look would find nothing, so a true answer in the first case can
    // only be the remembered one.
    fs::remove(bin / "clamscan");
    EXPECT_EQ(app.virus_scanner_installed(), c.scans) << "the one look's answer";
    EXPECT_EQ(h.threads.bodies.size(), 2u) << "no second look";
  }
}

}  // namespace
}  // namespace kvd::app
