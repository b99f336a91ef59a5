// Remote ZIP archives made at test time with zip and Python's zipfile, served by nginx.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "engine/probe.h"
#include "support/files.h"
#include "support/fsync_hook.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/stall.h"
#include "support/test_server.h"
#include "zipuzak/zip.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;
using zip::Entry;

// Archives the tests read, made once per process into the nginx root.
const char* MAKE_ARCHIVES = R"PY(
import os, struct, sys, zipfile
root = sys.argv[1]
src = os.path.join(root, "src")

def patch_eocd(name, out, size=None, offset=None):
    data = bytearray(open(os.path.join(root, name), "rb").read())
    at = data.rfind(b"PK\x05\x06")
    if size is not None: struct.pack_into("<I", data, at + 12, size)
    if offset is not None: struct.pack_into("<I", data, at + 16, offset)
    open(os.path.join(root, out), "wb").write(data)

# A 65,535-byte comment holding a fake end record.
with zipfile.ZipFile(os.path.join(root, "comment.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.write(os.path.join(src, "text.txt"), "text.txt")
    fake = b"PK\x05\x06" + b"\xff" * 18
    z.comment = (fake + b"c" * 65535)[:65535]

# ZIP64 records everywhere, and a directory far before the tail.
zipfile.ZIP64_LIMIT = 0
zipfile.ZIP_FILECOUNT_LIMIT = 0
with zipfile.ZipFile(os.path.join(root, "zip64.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.write(os.path.join(src, "text.txt"), "text.txt")
    for i in range(1500):
        z.writestr("many/entry-%04d-with-a-rather-long-name-to-grow-the-directory.txt" % i, "x%d" % i)
    z.comment = b"c" * 65535

patch_eocd("plain.zip", "oversized.zip", size=64 * 1024 * 1024 + 1)
patch_eocd("plain.zip", "overflow.zip", offset=0xFFFFFFF0 // 2)

# The directory promises 1000 bytes; the data inflates to a megabyte.
with zipfile.ZipFile(os.path.join(root, "bomb.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("zeros.bin", b"\0" * (1 << 20))
data = bytearray(open(os.path.join(root, "bomb.zip"), "rb").read())
at = data.rfind(b"PK\x01\x02")
struct.pack_into("<I", data, at + 24, 1000)
open(os.path.join(root, "bomb.zip"), "wb").write(data)

# 64 MiB of zeros: some 64 KB on the wire, each read unpacks to a thousand times more.
with zipfile.ZipFile(os.path.join(root, "big.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("zeros.bin", bytes(64 << 20))

# Bytes after the end record, which unzip reads past: zero padding and an appended trailer.
plain = open(os.path.join(root, "plain.zip"), "rb").read()
open(os.path.join(root, "padded.zip"), "wb").write(plain + b"\0" * 100)
open(os.path.join(root, "trailer.zip"), "wb").write(plain + b"appended " * 500)

# Nothing but a 22-byte end record.
zipfile.ZipFile(os.path.join(root, "empty.zip"), "w").close()
assert os.path.getsize(os.path.join(root, "empty.zip")) == 22

# A damaged byte in the middle of a deflated entry.
data = bytearray(open(os.path.join(root, "plain.zip"), "rb").read())
with zipfile.ZipFile(os.path.join(root, "plain.zip")) as z:
    h = z.getinfo("text.txt").header_offset
n, e = struct.unpack_from("<HH", data, h + 26)
data[h + 30 + n + e + 50] ^= 0x55
open(os.path.join(root, "damaged.zip"), "wb").write(data)
)PY";

// Tests share one nginx and one set of archives, so they only read what is in the root and write
// their output into a TempDir of their own. The usual path is list() for the entries, find() for
// one of them, fetch_zip_entry() into the temporary folder, then a comparison with what unzip or
// the source file gives.
class RemoteZip : public ::testing::Test {
 protected:
  // The order matters: nginx comes first because its root is where the files go, then the sources,
  // then plain.zip, and the Python script last, since it reads src/text.txt and patches copies of
  // plain.zip.
  static void SetUpTestSuite() {
    test::NginxOptions options;
    // The same files again under /slow/, a few kilobytes a second.
    options.main.directives = "location /slow/ { limit_rate 4k; rewrite ^/slow(/.*)$ $1 break; }";
    server_ = new test::Nginx(options);
    auto root = server_->root();
    auto src = root / "src";
    std::filesystem::create_directories(src / "dir");
    std::string text;
    // Comes to 668,890 bytes that repeat heavily, so zip -9 deflates the entry, and the data is
    // large enough for damage in its middle to leave good bytes before it.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
    test::write_file(src / "text.txt", text);
    test::write_pattern_file(src / "dir" / "random.bin", 300000, 5);
    // With no data to shrink, zip stores this entry under method 0 even with -9, and the cases
    // below expect that.
    test::write_file(src / "empty.txt", "");
    // Returns the exit status of the shell, which is zip's own once the cd has worked, so the
    // caller can assert 0. The flag picks the level: -9 deflates and -0 stores.
    auto zip_in = [&](const std::string& flag, const std::string& out) {
      // Run inside src so the names are relative.
      return test::run_program({"/bin/sh", "-c",
                                "cd '" + src.string() + "' && zip -q " + flag + " -r '" + (root / out).string() +
                                    "' text.txt dir empty.txt"});
    };
    ASSERT_EQ(zip_in("-9", "plain.zip"), 0);
    ASSERT_EQ(zip_in("-0", "stored.zip"), 0);
    test::write_file(root / "make.py", MAKE_ARCHIVES);
    // The script's log is put in the failure message, because a failed assert inside the Python
    // code would otherwise show up only as a non-zero status.
    ASSERT_EQ(test::run_program({"/usr/bin/python3", (root / "make.py").string(), root.string()}, root / "make.log"), 0)
        << test::read_file(root / "make.log");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Probes first because list_remote_zip wants the archive's size and whether the server resumes.
  // A failed probe is handed back as the listing's own error, so callers check one result.
  static Result<std::vector<Entry>> list(const std::string& name) {
    auto url = server_->url("/" + name);
    auto info = probe_url(url, {});
    if (!info) return fail(info.error());
    return zip::list_remote_zip(url, {}, info->size, info->resumable);
  }
  // Matches the request target exactly, so requests under /slow/ are not counted with the plain
  // ones. The log grows over the whole suite; callers take the difference of two counts.
  static std::size_t requests_for(const std::string& name) {
    auto log = server_->access_log();
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const auto& l) { return l.target == "/" + name; }));
  }
  // The expected bytes, taken from the local unzip. The output goes through a file, so NUL bytes
  // survive. The exit status is not looked at: a failed unzip shows as a mismatch in the caller's
  // comparison.
  static std::string unzip_p(const std::string& archive, const std::string& entry) {
    test::TempDir tmp;
    test::run_program({"/bin/sh", "-c",
                       "unzip -p '" + (server_->root() / archive).string() + "' '" + entry + "' > '" +
                           (tmp / "out").string() + "'"});
    return test::read_file(tmp / "out");
  }
  // The pointer leads into the caller's vector, so that vector has to outlive it. The first entry
  // of that name wins, and a missing name gives null, which callers assert against before use.
  static const Entry* find(const std::vector<Entry>& list, const std::string& name) {
    for (const auto& e : list)
      if (e.name == name) return &e;
    return nullptr;
  }

  // Static because gtest makes a new fixture object for each test, while the server has to last
  // for the whole suite.
  static test::Nginx* server_;
};

test::Nginx* RemoteZip::server_ = nullptr;

TEST_F(RemoteZip, ListsAndUnpacksEntriesLikeUnzip) {
  struct Case {
    std::string archive;
    std::string entry;
    // As the directory records it: 0 is stored, 8 is deflated.
    std::uint16_t method;
  };
  // The archives cover both methods, an empty entry, a long comment, ZIP64 records and bytes after
  // the end record. The reader has to find the right end record in each before an entry can be
  // fetched.
  const Case cases[] = {
      {"plain.zip", "text.txt", 8},       {"plain.zip", "dir/random.bin", 8}, {"stored.zip", "text.txt", 0},
      {"stored.zip", "dir/random.bin", 0}, {"comment.zip", "text.txt", 8},     {"zip64.zip", "text.txt", 8},
      {"plain.zip", "empty.txt", 0},      {"padded.zip", "text.txt", 8},      {"trailer.zip", "dir/random.bin", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive + " " + c.entry);
    auto entries = list(c.archive);
    ASSERT_TRUE(entries) << entries.error().fmt();
    const Entry* e = find(*entries, c.entry);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->method, c.method);
    test::TempDir out;
    Progress progress;
    auto st = zip::fetch_zip_entry(server_->url("/" + c.archive), {}, *e, out / "got", progress);
    ASSERT_TRUE(st) << st.error().fmt();
    // unzip itself is misled by the fake end record in the comment: compare with the source.
    EXPECT_EQ(test::read_file(out / "got"), c.archive == "comment.zip" ? test::read_file(server_->root() / "src" / c.entry)
                                                                       : unzip_p(c.archive, c.entry));
    EXPECT_FALSE(std::filesystem::exists(out / "got.part"));
  }
  auto many = list("zip64.zip");
  ASSERT_TRUE(many);
  // The 1500 generated entries and text.txt. A directory cut short or read twice would change the
  // count.
  EXPECT_EQ(many->size(), 1501u);
}

// As a download does: the folder and its missing parents are made first.
TEST_F(RemoteZip, AnEntryIntoAFolderNotThereYetMakesTheFolder) {
  auto entries = list("plain.zip");
  ASSERT_TRUE(entries) << entries.error().fmt();
  for (std::string name : {"text.txt", "empty.txt"}) {  // unpacked, and written without a request
    SCOPED_TRACE(name);
    const Entry* e = find(*entries, name);
    ASSERT_NE(e, nullptr);
    test::TempDir out;
    // Two levels are missing, so making just the last folder would not be enough.
    const auto dest = out / "new" / "deeper" / name;
    Progress progress;
    auto st = zip::fetch_zip_entry(server_->url("/plain.zip"), {}, *e, dest, progress);
    ASSERT_TRUE(st) << st.error().fmt();
    EXPECT_EQ(test::read_file(dest), unzip_p("plain.zip", name));
  }
}

// A power cut just after an entry's job said done finds the whole file under its
// name: the unpacked file is on the disk before it is renamed into place (over an
// older file too), and the folder's new name after.
TEST_F(RemoteZip, AnEntryIsOnTheDiskBeforeItsNameAndItsNameAfter) {
  auto entries = list("plain.zip");
  ASSERT_TRUE(entries) << entries.error().fmt();
  struct Case {
    std::string entry;
    bool older;    // a file of that name stands there already
    bool renamed;  // unpacked under got.part, then renamed
  };
  const Case cases[] = {
      {"text.txt", false, true}, {"dir/random.bin", true, true}, {"empty.txt", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry + (c.older ? " over an older file" : ""));
    const Entry* e = find(*entries, c.entry);
    ASSERT_NE(e, nullptr);
    test::TempDir out;
    if (c.older) test::write_file(out / "got", "older file");
    // Held in an optional so recording can end right after the fetch, before the test's own checks
    // touch the folder. The flushes are taken out first, since reset() destroys the record.
    std::optional<test::FlushRecord> record(out.path());
    Progress progress;
    auto st = zip::fetch_zip_entry(server_->url("/plain.zip"), {}, *e, out / "got", progress);
    const auto flushes = record->take();
    record.reset();
    ASSERT_TRUE(st) << st.error().fmt();
    ASSERT_EQ(test::read_file(out / "got"), unzip_p("plain.zip", c.entry));
    // The flushes that concern the unpacked file, each with the names the folder held at that
    // moment. Seeing got.part among them proves the flush came before the rename; an empty list
    // fails the any_of as well. With an older file in place got is there too, so the check asks
    // for contains and not for equality.
    const auto data = test::FlushRecord::of(flushes, out / "got");
    if (c.renamed)
      EXPECT_TRUE(std::ranges::any_of(data, [](const auto* f) { return f->names.contains("got.part"); }))
          << "not on the disk before its rename";
    else
      EXPECT_FALSE(data.empty()) << "never flushed";
    // The last flush of the folder must see got alone. Had it come before the rename, got.part
    // would still be in the set and the new name could be lost in a power cut.
    const auto folder = test::FlushRecord::of(flushes, out.path());
    ASSERT_FALSE(folder.empty()) << "the folder was never flushed";
    EXPECT_EQ(folder.back()->names, std::set<std::string>{"got"}) << "the new name was not flushed";
  }
}

TEST_F(RemoteZip, ListingCostsAtMostFourRequests) {
  // Other tests may have listed this archive already, so only the growth counts. The bound
  // includes the requests of the probe inside list(). The 1500 long names make a directory of over
  // 160 KB, and the 65,535-byte comment follows it, so the listing cannot rely on a small tail
  // holding it all.
  auto before = requests_for("zip64.zip");
  auto entries = list("zip64.zip");
  ASSERT_TRUE(entries) << entries.error().fmt();
  EXPECT_LE(requests_for("zip64.zip") - before, 4u);
}

// No entries is a success with an empty list, not an error, even though the file is just 22 bytes
// long and has no directory to read.
TEST_F(RemoteZip, AnArchiveOfOnlyTheEndRecordListsNoEntries) {
  auto entries = list("empty.zip");
  ASSERT_TRUE(entries) << entries.error().fmt();
  EXPECT_TRUE(entries->empty());
}

TEST_F(RemoteZip, BrokenArchivesAndEntries) {
  // One end record claims a directory of 67,108,865 bytes, the other one that starts at
  // 2,147,483,640. Both lie far outside an archive of about a megabyte at most, and both must fail
  // on the directory's place and size before any entry is parsed.
  for (std::string name : {"oversized.zip", "overflow.zip"}) {
    SCOPED_TRACE(name);
    auto entries = list(name);
    ASSERT_FALSE(entries);
    EXPECT_TRUE(entries.error().has_key("err.zip_bad"));
    EXPECT_EQ(entries.error().args(), std::vector<std::string>{"dizin boyutu"});
  }
  struct Case {
    std::string archive;
    std::string entry;
    // One of these is enough.
    std::vector<std::string> keys;
  };
  // In bomb.zip the directory says 1000 bytes while 1,048,576 would come out, so the fetch has to
  // fail instead of writing on. The flipped byte in damaged.zip may break the deflate stream or
  // just change the bytes it yields, so either error is accepted.
  const Case cases[] = {
      {"bomb.zip", "zeros.bin", {"err.zip_crc"}},
      {"damaged.zip", "text.txt", {"err.zip_crc", "err.file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    auto entries = list(c.archive);
    ASSERT_TRUE(entries) << entries.error().fmt();
    const Entry* e = find(*entries, c.entry);
    ASSERT_NE(e, nullptr);
    test::TempDir out;
    // Put there first so the test can tell a failed fetch that leaves the destination alone from
    // one that empties or removes it.
    test::write_file(out / "got", "older file");
    Progress progress;
    auto st = zip::fetch_zip_entry(server_->url("/" + c.archive), {}, *e, out / "got", progress);
    ASSERT_FALSE(st);
    EXPECT_TRUE(std::any_of(c.keys.begin(), c.keys.end(), [&](const auto& k) { return st.error().has_key(k); }))
        << st.error().fmt();
    EXPECT_FALSE(std::filesystem::exists(out / "got.part"));
    EXPECT_EQ(test::read_file(out / "got"), "older file");  // kept: the new one failed
  }
}

// Replacing is the rename's one step: what stands at the destination is never removed first.
TEST_F(RemoteZip, AFailedRenameKeepsWhatStoodThere) {
  auto entries = list("plain.zip");
  ASSERT_TRUE(entries) << entries.error().fmt();
  const Entry* e = find(*entries, "text.txt");
  ASSERT_NE(e, nullptr);
  test::TempDir out;
  std::filesystem::create_directory(out / "got");  // a file cannot be renamed over a folder
  Progress progress;
  auto st = zip::fetch_zip_entry(server_->url("/plain.zip"), {}, *e, out / "got", progress);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().has_key("err.file")) << st.error().fmt();
  // The folder is still there and the part file is gone: after a failed rename the fetch cleans up
  // its own file and nothing else.
  EXPECT_TRUE(std::filesystem::is_directory(out / "got"));
  EXPECT_FALSE(std::filesystem::exists(out / "got.part"));
}

struct StoppedFetch {
  Status result;
  bool in_time = false;  // came back within the bound after the stop
};

// Fetches the entry on a thread and raises the stop once compressed bytes have come in.
// A call that does not come back within a generous bound is let go with `unstick`.
StoppedFetch stop_mid_entry(const std::string& url, const Entry& entry, const std::filesystem::path& dest,
                            Progress& progress, const std::function<void()>& unstick = [] {}) {
  DownloadOptions options;
  options.timeout = 300s;  // far beyond the bound: a read time-out must not be what ends it
  // The lambda borrows the arguments and options by reference, so the thread must have ended
  // before this function returns; done.get() below sees to that on each path.
  auto done = std::async(std::launch::async, [&] { return zip::fetch_zip_entry(url, options, entry, dest, progress); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Ends on the first compressed bytes, on the deadline, or when the fetch finishes early, for
  // instance with an error, so a broken fetch cannot hang the loop. The 10 ms wait also sets the
  // pace of the polling.
  while (progress.downloaded.load() == 0 && std::chrono::steady_clock::now() < deadline &&
         done.wait_for(10ms) != std::future_status::ready) {
  }
  progress.stop.store(true);
  StoppedFetch out;
  // The verdict is taken before unstick runs. A fetch that needed freeing counts as late even
  // though get() then returns its result.
  out.in_time = done.wait_for(30s) == std::future_status::ready;
  // Without this, get() would wait on a fetch that ignores the stop for as long as the server
  // keeps it hanging.
  if (!out.in_time) unstick();
  out.result = done.get();
  return out;
}

TEST_F(RemoteZip, StopWhileAnEntryComesInCancelsAndKeepsNoPartFile) {
  // Listed from the fast address. The entry also fits the slow and the stalling one, since they
  // serve the same bytes.
  auto entries = list("big.zip");
  ASSERT_TRUE(entries) << entries.error().fmt();
  const Entry* e = find(*entries, "zeros.bin");
  ASSERT_NE(e, nullptr);
  test::TestServer stalling;
  test::Reply stall = test::Reply::ok(test::read_file(server_->root() / "big.zip"));
  // The local header comes whole; the entry's data hangs after a few bytes, which unpack
  // at once, so the stop finds the fetch waiting on the server.
  stall.stall_after = 100;
  stalling.set("/big.zip", stall);
  // The slow server keeps sending, so the stop lands between small reads; at 4 KB a second some 64
  // KB last about 16 seconds. The stalling one sends nothing more, so the stop has to end a read
  // that is waiting.
  struct Road {
    std::string name;
    std::string url;
    bool older_file;
  };
  const Road roads[] = {
      {"nginx at 4 KB/s", server_->url("/slow/big.zip"), true},
      {"nginx at 4 KB/s, no older file", server_->url("/slow/big.zip"), false},
      {"a server that stops sending", stalling.url("/big.zip"), true},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    test::TempDir out;
    if (road.older_file) test::write_file(out / "got", "older file");
    Progress progress;
    // Stopping the stalling server breaks its connection, which frees a fetch that hangs there.
    auto run = stop_mid_entry(road.url, *e, out / "got", progress, [&] { stalling.stop(); });
    EXPECT_TRUE(run.in_time) << "the stop waited for the server";
    // Some bytes but not the whole entry: the stop came in the middle, neither before the data nor
    // after its end.
    EXPECT_GT(progress.downloaded.load(), 0u);
    EXPECT_LT(progress.downloaded.load(), e->comp_size);
    ASSERT_FALSE(run.result);
    EXPECT_TRUE(run.result.error().is_cancelled()) << run.result.error().fmt();
    EXPECT_FALSE(std::filesystem::exists(out / "got.part"));
    // With no older file the folder has to be empty, so neither got nor any other leftover may
    // stay behind.
    if (road.older_file)
      EXPECT_EQ(test::read_file(out / "got"), "older file");
    else
      EXPECT_TRUE(std::filesystem::is_empty(out.path()));
  }
}

// A read that times out or breaks is the network's, so the job waits for it to come back.
TEST_F(RemoteZip, ANetworkFailureInsideAnEntryIsTheNetworksError) {
  auto entries = list("big.zip");
  ASSERT_TRUE(entries) << entries.error().fmt();
  const Entry* e = find(*entries, "zeros.bin");
  ASSERT_NE(e, nullptr);
  test::TestServer peer;
  test::Reply stall = test::Reply::ok(test::read_file(server_->root() / "big.zip"));
  stall.stall_after = 100;
  peer.set("/stall.zip", stall);
  test::Reply cut = test::Reply::ok(test::read_file(server_->root() / "big.zip"));
  cut.close_after = 100;
  peer.set("/cut.zip", cut);
  // The same archive fails in two ways after 100 bytes: one connection stays open and silent, the
  // other is closed. The first must be told as a time-out, the second as a broken network, and
  // neither as a damaged archive.
  const std::pair<std::string, std::string> cases[] = {{"/stall.zip", "err.timeout"}, {"/cut.zip", "err.net"}};
  for (const auto& [path, key] : cases) {
    SCOPED_TRACE(path);
    DownloadOptions options;
    // Short, so the silent server is given up after about a second.
    options.timeout = 1s;
    test::TempDir out;
    Progress progress;
    auto st = zip::fetch_zip_entry(peer.url(path), options, *e, out / "got", progress);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().has_key(key)) << st.error().fmt();
    EXPECT_FALSE(std::filesystem::exists(out / "got.part"));
  }
}

TEST_F(RemoteZip, StopInsideAReadThatUnpacksToMegabytes) {
  auto entries = list("big.zip");
  ASSERT_TRUE(entries) << entries.error().fmt();
  const Entry* e = find(*entries, "zeros.bin");
  ASSERT_NE(e, nullptr);
  const std::string archive = test::read_file(server_->root() / "big.zip");
  // Little-endian, as ZIP writes its numbers. The casts to unsigned char keep a byte of 0x80 or
  // more from turning negative and filling the upper bits.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(archive[at]) |
                                    static_cast<unsigned char>(archive[at + 1]) << 8);
  };
  // The data starts after the local header: 30 fixed bytes, then the name and the extra field,
  // whose lengths stand at 26 and 28. They are read from the local header because its extra field
  // may differ in length from the one in the directory.
  const std::size_t begin = e->offset + 30 + u16(e->offset + 26) + u16(e->offset + 28);
  const std::string data = archive.substr(begin, e->comp_size);
  ASSERT_GT(data.size(), 32768u);  // the first read is full and unpacks to about 32 MiB
  Progress progress;
  std::size_t at = 0;
  // The stop comes with the first read's bytes, before they are unpacked.
  zip::BodyRead body = [&](std::span<char> out) -> Result<std::size_t> {
    std::size_t n = std::min(out.size(), data.size() - at);
    std::copy_n(data.data() + at, n, out.data());
    at += n;
    progress.stop.store(true);
    return n;
  };
  test::TempDir out;
  auto st = zip::extract_zip_entry(body, out / "got.part", *e, progress);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is_cancelled()) << st.error().fmt();
  // The check for a stop has to sit between pieces of output, not just between reads: a single
  // read would otherwise put some 32 MiB on the disk. The part file is still there because
  // extract_zip_entry leaves it; file_size would throw if it were gone.
  EXPECT_LT(std::filesystem::file_size(out / "got.part"), 4u << 20);
}

TEST(RemoteZipServer, WithoutRangesNothingIsRead) {
  test::NginxOptions options;
  // With this nginx ignores Range headers and answers with the whole file.
  options.main.directives = "max_ranges 0;";
  test::Nginx server(options);
  test::write_file(server.root() / "a.zip", std::string(1000, 'a'));
  // The refusal is checked twice: here on a single range request, and below on the listing, which
  // gets the probe's findings.
  auto r = zip::zip_range_get(server.url("/a.zip"), {}, 0, 99);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has_key("err.zip_no_range"));
  auto info = probe_url(server.url("/a.zip"), {});
  ASSERT_TRUE(info) << info.error().fmt();
  auto listed = zip::list_remote_zip(server.url("/a.zip"), {}, info->size, info->resumable);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().has_key("err.zip_no_range"));
  // The caller says the size is known and the server resumes, yet an ftp address gets the same
  // error.
  EXPECT_TRUE(zip::list_remote_zip("ftp://127.0.0.1/a.zip", {}, 1000, true).error().has_key("err.zip_no_range"));
}

TEST(RemoteZipServer, AStopEndsAnEntryRequestStillWaitingForItsAnswer) {
  test::TestServer server;
  test::Reply hang = test::Reply::ok(std::string(100, 'z'));
  // Not even the response head comes, so the fetch is stopped while waiting for an answer, not
  // while reading a body.
  hang.head_delay = 60s;  // until the server stops
  server.set("/a.zip", hang);
  test::TempDir dir;
  Entry entry;
  entry.name = "got";
  // Not zero, because an empty entry is written without a request and the test would have nothing
  // to stop.
  entry.comp_size = entry.size = 10;
  Progress progress;
  // Raises the stop only after the server has counted a request, so the fetch is surely past its
  // start.
  test::StopWhen stopper([&] { progress.stop.store(true); }, [&] { return server.request_count() >= 1; });
  auto st = zip::fetch_zip_entry(server.url("/a.zip"), {}, entry, dir / "got", progress);
  ASSERT_TRUE(stopper.reached());
  EXPECT_LT(stopper.since_stop(), 10s);  // the answer wait alone is 20 s
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is_cancelled()) << st.error().fmt();
  EXPECT_FALSE(std::filesystem::exists(dir / "got"));
}

// A server may send less of the tail than asked: its last bytes can then look like an end
// record whose directory lies beyond what came, and that directory is asked for on its own.
TEST(RemoteZipServer, ADirectoryPastAShortTailIsFetched) {
  // The archive claims 1000 bytes but just the first 64 arrive. The 22-byte record is put at 42 so
  // that it ends exactly with them (42 + 22 = 64), as an end record without a comment does.
  std::string head(64, '\0');
  // The length is given because the literal holds NUL bytes, which would end the string early. The
  // offset bytes de 03 read as 0x03DE, which is 990.
  const std::string end_record("PK\x05\x06\0\0\0\0\x01\0\x01\0\x05\0\0\0\xde\x03\0\0\0\0", 22);  // 5 bytes at 990
  head.replace(42, 22, end_record);
  test::TestServer server;
  // Queued replies go out in order: the short tail first, then the directory.
  server.enqueue("/a.zip", test::Reply::raw_bytes("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-63/1000\r\n"
                                                  "Content-Length: 64\r\n\r\n" + head));
  server.enqueue("/a.zip", test::Reply::raw_bytes("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 990-994/1000\r\n"
                                                  "Content-Length: 5\r\n\r\nnot a"));
  auto listed = zip::list_remote_zip(server.url("/a.zip"), {}, 1000, true);
  ASSERT_TRUE(listed) << listed.error().fmt();
  // The five bytes fetched do not begin with a directory signature, so the walk ends at once with
  // no entries and no error.
  EXPECT_TRUE(listed->empty());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both ends of an HTTP range are included: 990 + 5 - 1 = 994.
  EXPECT_EQ(requests[1].header("Range"), "bytes=990-994");
}

// Directory records built by hand: the edge cases zip tools never write.
std::string central_record(std::string_view name, std::string_view extra, std::uint32_t comp, std::uint32_t size,
                           std::uint32_t offset) {
  // The fixed part of a directory record is 46 bytes; fields not set below stay zero. The name and
  // the extra field follow it, and their lengths are taken from the arguments, so a test gets a
  // broken record by cutting the result or by passing a bad extra field.
  std::string r(46, '\0');
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    r[at] = static_cast<char>(v & 0xFF);
    r[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  // Written low byte first, this gives 50 4B 01 02, the letters PK and the bytes 1 and 2.
  put32(0, 0x02014B50);
  put16(10, 8);
  put32(20, comp);
  put32(24, size);
  put16(28, static_cast<std::uint16_t>(name.size()));
  put16(30, static_cast<std::uint16_t>(extra.size()));
  put32(42, offset);
  return r + std::string(name) + std::string(extra);
}

TEST(CentralDirectory, EdgeCases) {
  // A backslash becomes a slash, and the byte 0xFF, which is not valid UTF-8, becomes the three
  // bytes of U+FFFD. Bytes without a record signature end the walk and keep the entry already
  // read.
  auto ok = zip::parse_central_directory(central_record("a\\b\xff.txt", "", 5, 7, 9) + "not a record");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].name, "a/b\xEF\xBF\xBD.txt");
  EXPECT_EQ((*ok)[0].comp_size, 5u);
  EXPECT_EQ((*ok)[0].size, 7u);
  EXPECT_EQ((*ok)[0].offset, 9u);

  // Block 1 with 16 bytes of data. It holds just the values whose 32-bit field is 0xFFFFFFFF, in a
  // fixed order. The compressed size is a plain 10 here, so the second number is the offset; a
  // reader that expected all three would take 2 as the compressed size.
  std::string zip64_extra("\x01\x00\x10\x00", 4);
  zip64_extra += std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8);  // size 2^32
  zip64_extra += std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8);  // offset 2
  auto big = zip::parse_central_directory(central_record("big", zip64_extra, 10, 0xFFFFFFFF, 0xFFFFFFFF));
  ASSERT_TRUE(big) << big.error().fmt();
  EXPECT_EQ((*big)[0].size, 1ull << 32);
  EXPECT_EQ((*big)[0].comp_size, 10u);
  EXPECT_EQ((*big)[0].offset, 2u);

  // A block whose data size runs past the extra field ends the walk there.
  auto past = zip::parse_central_directory(central_record("past", std::string("\x09\x00\xff\xff\x01\x00", 6), 3, 4, 5));
  // The block claims 65,535 bytes and 2 follow. The entry is kept, with the sizes from its fixed
  // fields.
  ASSERT_TRUE(past) << past.error().fmt();
  ASSERT_EQ(past->size(), 1u);
  EXPECT_EQ((*past)[0].size, 4u);

  auto empty = zip::parse_central_directory("PK\x05\x06 not a directory record");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  std::string whole = central_record("name", "", 1, 1, 0);
  struct Bad {
    std::string bytes;
    std::string detail;
  };
  // Each input stops in a different part. Of the 50-byte record, 30 bytes do not fill the fixed
  // 46, and 48 leave 2 of the 4 name bytes. The third holds 2 of its 5 extra bytes. The last is
  // whole, but its ZIP64 block has 4 bytes where the size needs 8.
  const Bad bad[] = {
      {whole.substr(0, 30), "kisa girdi"},
      {whole.substr(0, 48), "kisa ad"},
      {central_record("n", std::string("\x09\x00\x00\x00\x00", 5), 1, 1, 0).substr(0, 49), "kisa ek alan"},
      {central_record("n", std::string("\x01\x00\x04\x00\x00\x00\x00\x00", 8), 1, 0xFFFFFFFF, 0), "ZIP64 alani"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.detail);
    auto r = zip::parse_central_directory(b.bytes);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().has_key("err.zip_bad"));
    EXPECT_EQ(r.error().args(), std::vector<std::string>{b.detail});
  }
}

}  // namespace
}  // namespace kvd

namespace kvd {
namespace {

// Bytes at the very start of a page whose page before cannot be read: a read before the
// first byte ends the test at once instead of looking at whatever memory lies there.
class Guarded {
 public:
  // Maps one page that stays closed and at least one open page after it, even for empty input.
  // With 4096-byte pages, 42 bytes take 8192. The copy starts on the page border, so the byte
  // before view()[0] lies in the closed page. Only reads before the start are caught; those just
  // past the end find the rest of the page.
  explicit Guarded(std::string_view bytes) {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t length = page_ + std::max<std::size_t>(page_, bytes.size());
    base_ = static_cast<char*>(::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    length_ = length;
    ::mprotect(base_, page_, PROT_NONE);
    std::copy(bytes.begin(), bytes.end(), base_ + page_);
    view_ = std::string_view(base_ + page_, bytes.size());
  }
  ~Guarded() { ::munmap(base_, length_); }
  // A copy would unmap the same pages a second time.
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  // Valid only as long as this object lives.
  std::string_view view() const { return view_; }

 private:
  std::size_t page_ = 0, length_ = 0;
  char* base_ = nullptr;
  std::string_view view_;
};

// The low bytes of v, lowest first: le(5, 4) gives 05 00 00 00. At most 8 bytes, as a shift by 64
// or more is undefined.
std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A ZIP64 locator, then an end record whose directory fields ask for it.
std::string zip64_tail(std::uint64_t record_at) {
  // The locator is 20 bytes and the end record 22, 42 together. record_at counts from the start of
  // the archive, not of the tail. The two 0xFFFFFFFF fields send the reader to the locator.
  std::string locator = le(0x07064B50, 4) + le(0, 4) + le(record_at, 8) + le(1, 4);
  std::string end = le(0x06054B50, 4) + std::string(8, '\0') + le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(0, 2);
  return locator + end;
}

std::string zip64_record(std::uint64_t dir_offset, std::uint64_t dir_size) {
  // 56 bytes, with the directory's size at 40 and its offset at 48. The arguments come in the
  // other order, offset first.
  return le(0x06064B50, 4) + std::string(36, '\0') + le(dir_size, 8) + le(dir_offset, 8);
}

// The end records read from the tail: every offset the locator may give, near 2^64
// included, is checked without a sum that wraps.
TEST(TailRecords, TheZip64LocatorNeverPointsOutsideTheTail) {
  struct Case {
    const char* name;
    std::string tail;
    // Where the tail begins in the archive. The reader has to subtract it from the locator's
    // offset to find the record in the tail.
    std::uint64_t tail_start;
    Result<zip::TailRecords> want;
  };
  // The two good outcomes: the directory's place is known from the tail, or the ZIP64 record lies
  // before the tail and its offset is returned so that it can be fetched.
  auto directory = [](std::uint64_t offset, std::uint64_t size) {
    zip::TailRecords r;
    r.directory = zip::DirectoryPlace{offset, size};
    return Result<zip::TailRecords>(r);
  };
  auto before_tail = [](std::uint64_t at) {
    zip::TailRecords r;
    r.zip64_record = at;
    return Result<zip::TailRecords>(r);
  };
  const auto not_found = fail_key("err.zip_bad", {"dizin sonu bulunamadi"});
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // With the tail starting at 100, a record at 100 is its first byte and is read there, while one
  // at 99 must be fetched. Offset 42 in a 42-byte tail starts just past its end. 2^64 - 56 is the
  // case where adding the record's 56 bytes wraps to exactly 0.
  const Case cases[] = {
      // The 42 bytes of the report: 2^64 - 40 + 56 wraps to 16, inside the tail.
      {"offset 2^64 - 40", zip64_tail(max - 39), 0, not_found},
      {"offset 2^64 - 56", zip64_tail(max - 55), 0, not_found},
      {"offset 2^64 - 1", zip64_tail(max), 0, not_found},
      {"offset past the tail", zip64_tail(42), 0, not_found},
      {"record without its signature", std::string(56, '\0') + zip64_tail(100), 100, not_found},
      {"record in the tail", zip64_record(7, 9) + zip64_tail(100), 100, directory(7, 9)},
      {"record before the tail", zip64_tail(99), 100, before_tail(99)},
      {"plain end record", le(0x06054B50, 4) + std::string(8, '\0') + le(5, 4) + le(3, 4) + le(0, 2), 0,
       directory(3, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An offset of 2^64 - 40 used as an index would land 40 bytes before the tail, which is inside
    // the closed page.
    Guarded tail(c.tail);
    auto got = zip::read_tail_records(tail.view(), c.tail_start);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error().fmt());
    if (!got) {
      EXPECT_EQ(got.error(), c.want.error());
      continue;
    }
    EXPECT_EQ(got->directory, c.want->directory);
    EXPECT_EQ(got->zip64_record, c.want->zip64_record);
  }
  EXPECT_EQ(zip::read_zip64_record(zip64_record(1, 2)), (zip::DirectoryPlace{1, 2}));
  // One byte short of the 56 a record needs.
  EXPECT_EQ(zip::read_zip64_record(zip64_record(1, 2).substr(0, 55)).error(), zip::zip64_end_error());
}

// The same 42 bytes as a whole archive on a server: refused, and nothing more is asked.
TEST(RemoteZipServer, AZip64LocatorNear2To64IsRefused) {
  const std::string archive = zip64_tail(std::numeric_limits<std::uint64_t>::max() - 39);
  ASSERT_EQ(archive.size(), 42u);
  test::TestServer server;
  server.set("/a.zip", test::Reply::ok(archive));
  // The size and the resumable flag are passed in directly, with no probe, so the count of one
  // below is the request for the tail alone.
  auto listed = zip::list_remote_zip(server.url("/a.zip"), {}, archive.size(), true);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), Error::keyed("err.zip_bad", {"dizin sonu bulunamadi"}));
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace kvd
