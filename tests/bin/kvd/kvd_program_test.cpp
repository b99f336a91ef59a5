// The kvd program as a user runs it, against nginx on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/resume.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/stall.h"
#include "support/test_server.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Reply;

const std::string KVD = std::string(KVD_BINARY_DIR) + "/src/bin/kvd/kvd";

struct Outcome {
  int code = -1;
  std::string out, err;
};

// A kvd started in `cwd`, its output going to files named after `tag`.
struct Child {
  pid_t pid = -1;
  fs::path out, err;
  // A process can be waited for successfully only once, and its pid may be reused afterwards. This
  // flag keeps ended() and wait() from asking again and tells run_kvd() not to signal a stranger.
  bool reaped = false;
  int status = 0;

  // True once the program ended (it is reaped then).
  bool ended() {
    // WNOHANG returns 0 at once while the program is still running, so this can be polled.
    if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    return reaped;
  }
  Outcome wait() {
    if (!reaped) ::waitpid(pid, &status, 0);
    reaped = true;
    Outcome o;
    // Death by a signal is reported as a shell does it: SIGKILL is 9 and gives 137. A program
    // killed outright by SIGINT would give 130, the same as its own exit code for an interrupt, so
    // the interrupt tests also look at the text or files it left.
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = test::read_file(out);
    o.err = test::read_file(err);
    // The two files lie in the download folder itself. They are removed so that a test can then
    // require that folder to be empty.
    fs::remove(out);
    fs::remove(err);
    return o;
  }
};

// Returns while the program is still running; the caller has to call wait() to collect it. Two
// runs at the same time in one folder need different tags, or they would write over each other's
// output.
Child start_kvd(const fs::path& cwd, std::vector<std::string> args, const std::string& tag = "") {
  Child c{-1, cwd / (".stdout" + tag), cwd / (".stderr" + tag)};
  c.pid = ::fork();
  if (c.pid == 0) {
    // The child leaves with _exit, never by returning: otherwise a second copy of the test program
    // would carry on with the remaining tests. The output files are opened after this change of
    // folder, so `cwd` has to be an absolute path.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // Reopening the standard streams points descriptors 1 and 2 at the files, and the program
    // started by execv inherits them.
    std::freopen(c.out.c_str(), "w", stdout);
    std::freopen(c.err.c_str(), "w", stderr);
    // The pointers lead into KVD and `args`, which both live until execv replaces the process. The
    // list has to end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(KVD.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(KVD.c_str(), argv.data());
    ::_exit(127);
  }
  return c;
}

// Runs kvd in `cwd`; `sig` is sent once `ready` holds,
// unless the program ended first.
Outcome run_kvd(const fs::path& cwd, std::vector<std::string> args, int sig = 0, std::function<bool()> ready = {}) {
  Child c = start_kvd(cwd, std::move(args));
  // Without a signal the run is simply waited for. With one, an empty `ready` means that it is
  // sent straight away.
  if (sig) {
    (void)test::eventually([&] { return c.ended() || !ready || ready(); }, 20s);
    // The signal also goes out when 20 s pass without `ready` holding, so a run that hangs is
    // still interrupted. A program that ended early keeps its own exit code, which the callers
    // then compare.
    if (!c.ended()) ::kill(c.pid, sig);
  }
  return c.wait();
}

// Bytes per second of a progress line's speed ("  1.5 MB/sn").
double speed_of(const std::string& line) {
  // Works backwards from the "/sn" mark. In "  1.5 MB/sn" the mark is at 8, the space before the
  // unit at 5 and the one before the number at 1, which cuts out "1.5" and "MB". A line without
  // the mark gives -1.
  auto at = line.find("/sn");
  if (at == std::string::npos) return -1;
  auto unit_start = line.rfind(' ', at - 1);
  auto number_start = line.rfind(' ', unit_start - 1);
  double value = std::stod(line.substr(number_start + 1, unit_start - number_start - 1));
  std::string unit = line.substr(unit_start + 1, at - unit_start - 1);
  // Each unit passed over multiplies by 1024, so 1.5 MB is multiplied twice and gives 1572864. An
  // unknown unit falls through to -1.
  for (const char* u : {"B", "KB", "MB", "GB", "TB"}) {
    if (unit == u) return value;
    value *= 1024;
  }
  return -1;
}

// The progress lines of a run's standard error, in order.
std::vector<std::string> progress_lines(const std::string& err) {
  // A progress line begins with a carriage return and runs to the next one or to a line feed. The
  // text "\rA\rB\n" gives "A" and "B"; anything before the first carriage return is left out.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = err.find('\r', at)) != std::string::npos) {
    auto end = err.find_first_of("\r\n", at + 1);
    lines.push_back(err.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    // The search resumes on the end character, not behind it, because a carriage return that ends
    // one line also begins the next.
    at = end == std::string::npos ? err.size() : end;
  }
  return lines;
}

// One nginx serves the whole suite, since starting it for each test would be slow, while every
// test has its own empty folder to download into. Files a test adds to the server's root are
// visible to the later tests.
class KvdProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::NginxOptions o;
    // The same files are offered again under /slow/, at 1 MB/s for each connection. With two
    // connections the 5 MB file takes about 2.5 s, long enough to be interrupted, killed or run
    // against.
    o.main.directives = "location /slow/ { rewrite ^/slow/(.*)$ /$1 break; limit_rate 1m; }";
    o.http_directives = "limit_conn_zone $binary_remote_addr zone=per_client:1m;";
    o.extra.push_back({});
    // The second server lets one client address hold two connections and answers any further one
    // with 503. The low rate keeps the permitted two busy meanwhile.
    o.extra.back().directives = "limit_conn per_client 2; limit_conn_status 503; limit_rate 512k;";
    nginx_ = new test::Nginx(o);
    test::write_pattern_file(nginx_->root() / "f.bin", SIZE, 5);
  }
  static void TearDownTestSuite() {
    // Deleted here and not left to the end of the process, as a plain pointer to it would never
    // run the destructor.
    delete nginx_;
    nginx_ = nullptr;
  }
  static std::string source_sha() { return test::sha256_file(nginx_->root() / "f.bin"); }

  // 5243657 bytes. The odd 777 at the end keeps the size from being a whole number of megabytes,
  // so the last piece of a transfer is a short one.
  static constexpr std::uint64_t SIZE = 5 * 1048576 + 777;
  static test::Nginx* nginx_;
  test::TempDir cwd;
};
test::Nginx* KvdProgram::nginx_ = nullptr;

TEST_F(KvdProgram, DownloadsIntoTheCurrentFolder) {
  auto o = run_kvd(cwd.path(), {nginx_->url("/f.bin"), "-c", "8", "-H", "X-Test: 1"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("f.bin  5.0 MB  parcali+devam  8 baglanti\n")) << o.out;
  EXPECT_NE(o.out.find("\nBitti: f.bin  ("), std::string::npos) << o.out;
  EXPECT_EQ(test::sha256_file(cwd / "f.bin"), source_sha());
  // Progress lines overwrite each other with carriage returns, so a final line feed is needed for
  // the next shell prompt to start on a line of its own.
  EXPECT_TRUE(o.err.ends_with("\n"));

  // Again: the finished file stays, the new one gets a number.
  auto again = run_kvd(cwd.path(), {nginx_->url("/f.bin"), "--sha256", source_sha()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("f (1).bin  ")) << again.out;
  EXPECT_EQ(test::sha256_file(cwd / "f (1).bin"), source_sha());
}

// The exit codes keep two failures apart: 2 for a call without an address, 1 for a download that
// failed. Requested help is no failure and goes to standard output, while the usage line goes to
// standard error.
TEST_F(KvdProgram, ExitCodesAndTexts) {
  auto none = run_kvd(cwd.path(), {"-c", "3"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err, "Kullanim: kvd <url> [-o dosya|klasor] [-c N] [--sha256 hex] [--limit MB/sn]\n");
  auto help = run_kvd(cwd.path(), {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("kvd <url> [-o dosya|klasor]")) << help.out;
  auto missing = run_kvd(cwd.path(), {nginx_->url("/nothing.bin")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Hata: Sunucu HTTP 404 hatası verdi\n");
}

TEST_F(KvdProgram, ResumeHintOnlyWhenAResumeFileWasKept) {
  test::TestServer server;
  server.set_handler([](const test::RecordedRequest& r) {
    // A request for the single byte 0 is the probe that comes before a download. The handler
    // recognises it by that range, so it can let the probe succeed and make only the real transfer
    // fail.
    const bool probe = r.header("range") == "bytes=0-0";
    // The probe promises ranges, so a transfer in pieces is set up with its resume file before
    // each piece is refused with 403.
    if (r.target == "/ranged.bin") return probe ? Reply::ok(test::Body::pattern(SIZE, 8)) : Reply::with_status(403);
    Reply reply = Reply::ok(test::Body::pattern(SIZE, 9));  // no ranges, and cut short
    reply.ranges = false;
    // The connection closes after 70000 bytes, far short of the size announced. Without ranges
    // there is no place to continue from, so the hint must not appear.
    if (!probe) reply.close_after = 70000;
    return reply;
  });
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
    bool hint;
  };
  const Case cases[] = {
      {"wrong checksum", {nginx_->url("/f.bin"), "-o", "x.bin", "--sha256", std::string(64, '0')}, "Hata: SHA-256",
       false},
      {"single stream cut short", {server.url("/stream.bin"), "-o", "s.bin"}, "Hata: ", false},
      {"ranged transfer refused", {server.url("/ranged.bin"), "-o", "r.bin"}, "Hata: Sunucu parça isteğine HTTP 403",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = run_kvd(cwd.path(), c.args);
    EXPECT_EQ(o.code, 1);
    // The line feed in front is part of the check: the error has to start on its own line, not
    // behind the last progress line.
    EXPECT_TRUE(o.err.find("\n" + c.error) != std::string::npos) << o.err;
    // Compares the presence of the hint with the expectation in both directions, so a false
    // promise fails just as a missing hint does.
    EXPECT_EQ(o.err.ends_with("  (ayni komut kaldigi yerden devam eder)\n"), c.hint) << o.err;
    EXPECT_TRUE(o.err.ends_with("\n"));
  }
  EXPECT_FALSE(fs::exists(cwd / "x.bin"));
  EXPECT_TRUE(fs::exists(cwd / "r.bin.part.kvd"));
}

TEST_F(KvdProgram, AddressesThatCannotSucceedFailAtOnce) {
  test::TestServer server;
  // Every request is sent on to the same address, so only a limit on redirects can end the chain.
  server.set_handler([&](const test::RecordedRequest&) { return Reply::redirect(302, server.url("/loop")); });
  test::NginxOptions tls_options;
  tls_options.main.tls = true;  // signed by the tests' own CA, which the system does not trust
  test::Nginx untrusted(tls_options);
  test::write_file(untrusted.root() / "t.bin", "x");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
    std::size_t requests;  // at the scripted server
  };
  // A count of 0 shows that the address or header was refused before anything was sent. For the
  // redirect loop 11 is the first request and 10 redirects followed; a second attempt would double
  // it. The certificate case talks to nginx, so the scripted server sees nothing of it.
  const Case cases[] = {
      {"malformed", {"http://[::1/x"}, "Hata: Adres geçersiz: ", 0},
      {"unsupported scheme", {"gopher://127.0.0.1/x"}, "Hata: Adres geçersiz: ", 0},
      {"a switch taken as the address", {"--version"}, "Hata: Adres geçersiz: ", 0},
      // Refused as the header it is, never as a network failure.
      {"header with a line break", {server.url("/h"), "-H", "X-A: a\r\nInjected: 1"},
       "Hata: İstek başlığı geçersiz: line break or control character in the value of X-A\n", 0},
      {"header with a control character", {server.url("/h"), "-H", "X-A: a\x1b[31m"},
       "Hata: İstek başlığı geçersiz: line break or control character in the value of X-A\n", 0},
      {"header name with a space", {server.url("/h"), "-H", "X A: 1"},
       "Hata: İstek başlığı geçersiz: invalid header name \"X A\"\n", 0},
      {"redirect loop", {server.url("/loop")}, "Hata: Çok fazla yönlendirme var\n", 11},  // one attempt
      {"certificate that does not verify", {untrusted.url("/t.bin")},
       "Hata: Güvenli bağlantı (TLS) kurulamadı: certificate verify failed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripted server is shared by the cases and its counter keeps running, so each case looks
    // at the difference.
    const std::size_t before = server.request_count();
    auto start = std::chrono::steady_clock::now();
    auto o = run_kvd(cwd.path(), c.args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // the retries alone take 23.5 s
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.err.starts_with(c.error)) << o.err;
    // The information line is printed only once the probe has succeeded, so a failure this early
    // leaves standard output empty.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(server.request_count() - before, c.requests);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
  }
}

TEST_F(KvdProgram, RefusedForRoomLeavesNothing) {
  // Sparse, and larger than the free room of the disk the current folder is on.
  struct statvfs st {};
  ASSERT_EQ(::statvfs(cwd.path().c_str(), &st), 0);
  // f_bavail counts the blocks an ordinary user may still fill, without those reserved for root,
  // and f_frsize is their size in bytes.
  const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  const fs::path huge = nginx_->root() / "huge.bin";
  { std::ofstream(huge.string()).put('x'); }
  // The margin of 64 GiB keeps the file too large even if other programs free some room during the
  // test. Growing it this way writes no data, so it takes up almost no space itself.
  fs::resize_file(huge, free + (std::uint64_t{64} << 30));
  // The limit keeps a download that should not have started from writing much.
  auto o = run_kvd(cwd.path(), {nginx_->url("/huge.bin"), "--limit", "0.01"}, SIGINT,
                   [&] { return fs::exists(cwd / "huge.bin.part"); });
  // Removed before the checks because the server's root is shared by the suite. If the download
  // had started after all, the interrupt would have ended it with code 130 and the check for 1
  // below would fail.
  fs::remove(huge);
  EXPECT_EQ(o.code, 1) << o.out;
  EXPECT_TRUE(o.err.starts_with("Hata: Diskte yeterli yer yok: ")) << o.err;
  EXPECT_TRUE(o.err.ends_with(" boş\n")) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST_F(KvdProgram, FolderOutputThatDoesNotExistYet) {
  auto o = run_kvd(cwd.path(), {nginx_->url("/f.bin"), "-o", "newdir/"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("newdir/f.bin  5.0 MB")) << o.out;
  EXPECT_NE(o.out.find("\nBitti: newdir/f.bin  ("), std::string::npos) << o.out;
  EXPECT_EQ(test::sha256_file(cwd / "newdir" / "f.bin"), source_sha());
  // Exactly one entry: the finished file, with no partial or resume file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(cwd / "newdir"), fs::directory_iterator()), 1);
}

TEST_F(KvdProgram, SecondRunOnTheSameFileTouchesNothing) {
  const std::string url = nginx_->url("/slow/f.bin");
  // The tag gives this run its own output files, since the second one writes to the untagged names
  // in the same folder while this one is active.
  Child first = start_kvd(cwd.path(), {url, "-c", "2"}, "1");
  (void)test::eventually([&] { return first.ended() || fs::exists(cwd / "f.bin.part.kvd"); }, 20s);
  // If the first run were already over, the second would be an ordinary download under a new name
  // and the test would prove nothing.
  ASSERT_FALSE(first.ended()) << "the first run must still be downloading";

  auto second = run_kvd(cwd.path(), {url, "-c", "2"});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, "Hata: Bu dosya zaten indiriliyor: f.bin\n");
  EXPECT_EQ(second.out, "");

  // The first run must still finish with the right content, which shows that the refused run did
  // not disturb its partial file.
  auto o = first.wait();
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(test::sha256_file(cwd / "f.bin"), source_sha());
  EXPECT_FALSE(fs::exists(cwd / "f.bin.part"));
  EXPECT_FALSE(fs::exists(cwd / "f.bin.part.kvd"));
}

TEST_F(KvdProgram, FirstSpeedAfterAResumeCountsOnlyThisRun) {
  const std::string url = nginx_->url("/slow/f.bin");
  const fs::path state_file = cwd / "f.bin.part.kvd";
  // Half the file on disk before the second run: counted as speed, it would
  // read several times the 1 MB/s both runs are limited to.
  auto saved_most = [&] {
    if (!fs::exists(state_file)) return false;
    auto st = state_from_json(test::read_file(state_file));
    return st && total_length(plan_resume(*st, SIZE, block_size_for(SIZE)).work) < SIZE / 2;
  };
  // SIGKILL cannot be caught, so the program gets no chance to save once more and the second run
  // depends on what was stored while it ran. Had the download finished before the kill, the code
  // would be 0 and the next check would stop the test.
  auto killed = run_kvd(cwd.path(), {url, "-c", "2", "--limit", "1"}, SIGKILL, saved_most);
  ASSERT_EQ(killed.code, 128 + SIGKILL);
  auto resumed = run_kvd(cwd.path(), {url, "-c", "2", "--limit", "1"});
  ASSERT_EQ(resumed.code, 0) << resumed.err;
  auto lines = progress_lines(resumed.err);
  ASSERT_FALSE(lines.empty()) << resumed.err;
  ASSERT_GE(lines.size(), 2u) << resumed.err;  // the first one is taken while the download runs
  EXPECT_LT(speed_of(lines.front()), 3.0 * 1048576) << lines.front();
  // speed_of() gives -1 for a line it cannot read, and that would pass the upper bound above; this
  // check rules it out.
  EXPECT_GE(speed_of(lines.front()), 0) << lines.front();
}

TEST_F(KvdProgram, StreamRunsCountRequestsAndNameTheFileTheyWrote) {
  test::TestServer server;
  server.set("/show.m3u8", Reply::ok("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"
                                     "#EXT-X-ENDLIST\n"));
  server.set("/talk.mpd", Reply::ok("<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                                    "type=\"static\" mediaPresentationDuration=\"PT4S\"><Period>"
                                    "<AdaptationSet mimeType=\"audio/mp4\"><Representation bandwidth=\"10\">"
                                    "<SegmentList><SegmentURL media=\"a.ts\"/><SegmentURL media=\"b.ts\"/>"
                                    "</SegmentList></Representation></AdaptationSet></Period></MPD>"));
  // No transport stream at all: HLS cannot make MP4 of it and keeps it as it came.
  server.set("/a.ts", Reply::ok(std::string(1880, 'x')));
  // 1880 bytes are ten transport stream packets of 188 bytes, but none starts with the sync byte
  // 0x47. The different letters show in the result whether the segments were joined in order.
  server.set("/b.ts", Reply::ok(std::string(1880, 'y')));
  struct Case {
    const char* path;
    // The two names differ only for HLS: its destination is announced as MP4 before the segments
    // are seen, and the ending changes once they turn out not to be convertible.
    std::string asked, written;  // the destination of the information line, the file on disk
  };
  const Case cases[] = {
      {"/show.m3u8", "show.mp4", "show.ts"},
      {"/talk.mpd", "talk.m4a", "talk.m4a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t before = server.request_count();
    auto o = run_kvd(cwd.path(), {server.url(c.path)});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(o.out.starts_with(c.asked + "  boyut bilinmiyor  tek akim  8 baglanti\n")) << o.out;
    EXPECT_NE(o.out.find("\nBitti: " + c.written + "  ("), std::string::npos) << o.out;
    // The summary counts the two segments, while the server sees at least three requests because
    // the playlist or manifest is fetched as well.
    EXPECT_NE(o.out.find(" sn, 2 istek, "), std::string::npos) << o.out;
    EXPECT_EQ(test::read_file(cwd / c.written), std::string(1880, 'x') + std::string(1880, 'y'));
    EXPECT_GE(server.request_count() - before, 3u);  // the probe's own requests are not segments
  }
  // The announced name must not be left behind as an extra file next to the one really written.
  EXPECT_FALSE(fs::exists(cwd / "show.mp4"));
}

TEST_F(KvdProgram, KilledDownloadContinuesFromItsResumeFile) {
  const std::string url = nginx_->url("/slow/f.bin");
  const fs::path state_file = cwd / "f.bin.part.kvd";
  // The kill comes once a saved state holds finished bytes; the first save
  // may come before any block is done when the start was slow.
  auto saved_something = [&] {
    if (!fs::exists(state_file)) return false;
    auto st = state_from_json(test::read_file(state_file));
    return st && total_length(plan_resume(*st, SIZE, block_size_for(SIZE)).work) < SIZE;
  };
  auto killed = run_kvd(cwd.path(), {url, "-c", "2"}, SIGKILL, saved_something);
  ASSERT_EQ(killed.code, 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(state_file));
  // Read now, because the second run deletes the file when it completes, and the plan further down
  // has to be made from the state that run started with.
  std::string state = test::read_file(state_file);
  EXPECT_TRUE(state.starts_with("{\"url\":\"" + url + "\",\"size\":" + std::to_string(SIZE) + ",\"etag\":")) << state;

  // The killed run's lines may reach the log late: the second run marks its own.
  auto resumed = run_kvd(cwd.path(), {url, "-c", "2", "-H", "Cookie: run=resumed"});
  ASSERT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_EQ(test::sha256_file(cwd / "f.bin"), source_sha());
  EXPECT_FALSE(fs::exists(state_file));
  // The second run asks only for what the first one had not saved.
  auto saved = state_from_json(state).value();
  auto plan = plan_resume(saved, SIZE, block_size_for(SIZE));
  ASSERT_FALSE(plan.work.empty());
  EXPECT_LT(total_length(plan.work), SIZE);
  // The lowest offset still missing. Starting from SIZE makes any piece of the plan lower it.
  std::uint64_t first_missing = SIZE;
  for (const auto& r : plan.work) first_missing = std::min(first_missing, r.start);
  std::size_t transfers = 0;
  for (const auto& line : nginx_->access_log()) {
    // The cookie picks out the requests of the second run. Its probe is left out because it asks
    // for byte 0 whatever has been saved.
    if (line.cookie != "run=resumed" || line.range == "bytes=0-0") continue;
    ++transfers;
    ASSERT_TRUE(line.range.starts_with("bytes=")) << line.range;
    // The number is read from behind "bytes=" and ends at the dash: "bytes=1048576-2097151" gives
    // 1048576. A start below the lowest missing offset would mean that saved bytes are fetched
    // again.
    EXPECT_GE(std::stoull(line.range.substr(6)), first_missing) << line.range;
  }
  // Without this an empty log would pass, as the loop would have checked nothing.
  EXPECT_GE(transfers, 1u);
}

TEST_F(KvdProgram, InterruptStopsCleanly) {
  auto o = run_kvd(cwd.path(), {nginx_->url("/slow/f.bin"), "-c", "2"}, SIGINT,
                   [&] { return fs::exists(cwd / "f.bin.part"); });
  EXPECT_EQ(o.code, 130) << o.err;  // stopped, not finished: a script can tell
  EXPECT_NE(o.out.find("Durduruldu. Ayni komutu tekrar calistirirsaniz kaldigi yerden devam eder.\n"),
            std::string::npos)
      << o.out;
  // The resume file has to exist for the printed promise to hold, and the final name must not, so
  // that nobody takes a partial download for a finished one.
  EXPECT_TRUE(fs::exists(cwd / "f.bin.part.kvd"));
  EXPECT_FALSE(fs::exists(cwd / "f.bin"));
}

TEST_F(KvdProgram, InterruptStopsRequestsStillWaitingForTheirAnswer) {
  // The probe is answered; every transfer request then waits on a silent server.
  test::TestServer server;
  server.set_handler([](const test::RecordedRequest& r) {
    test::Reply reply = test::Reply::ok(test::Body::pattern(SIZE, 7));
    // Only the header of the answer is held back, so the program is caught waiting for a reply and
    // not in the middle of reading data.
    if (r.header("range") != "bytes=0-0") reply.head_delay = 60s;
    return reply;
  });
  auto start = std::chrono::steady_clock::now();
  auto o = run_kvd(cwd.path(), {server.url("/h.bin"), "-c", "2"}, SIGINT,
                   [&] { return server.request_count() >= 3; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the answer wait alone is 20 s
  // One probe and one request for each of the two connections, which is also what the signal
  // waited for. A fourth would mean that a request was retried after the interrupt.
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(o.code, 130) << o.err;
  EXPECT_NE(o.out.find("Durduruldu."), std::string::npos) << o.out;
  EXPECT_TRUE(fs::exists(cwd / "h.bin.part.kvd"));
  EXPECT_FALSE(fs::exists(cwd / "h.bin"));
}

// At this point nothing is known about the file and nothing has been created, so the stop must
// leave the folder empty. Both protocols have to end with the same text and code as an interrupted
// download.
TEST_F(KvdProgram, InterruptDuringTheProbeStopsAsDuringTheDownload) {
  test::TestServer http;
  http.set_handler([](const test::RecordedRequest&) {
    test::Reply reply = test::Reply::ok("x");
    reply.head_delay = 60s;
    return reply;
  });
  test::SilentPeer ftps;  // never finishes the TLS handshake
  struct Case {
    const char* name;
    std::string url;
    // Holds once the server has noticed the client. The signal then arrives while the program is
    // waiting for an answer, not while it is still starting.
    std::function<bool()> waiting;
  };
  const Case cases[] = {
      {"HTTP", http.url("/p.bin"), [&] { return http.request_count() >= 1; }},
      {"FTP", ftps.address("ftps") + "/p.bin", [&] { return ftps.received() > 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    auto o = run_kvd(cwd.path(), {c.url}, SIGINT, c.waiting);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the server is waited for 20 s
    EXPECT_EQ(o.code, 130) << o.err;
    // Compared as a whole: the probe has not finished, so no information line may come before this
    // text.
    EXPECT_EQ(o.out, "Durduruldu. Ayni komutu tekrar calistirirsaniz kaldigi yerden devam eder.\n");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(fs::is_empty(cwd.path()));
  }
}

// Four connections are asked for where the server permits two. The download must still complete
// with the right content, and its summary must admit that the server set a limit.
TEST_F(KvdProgram, ConnectionLimitMakesWorkersGiveUpTheirSlots) {
  // nginx lets a second's worth through at once: the file must outlast that.
  test::write_pattern_file(nginx_->root() / "g.bin", 3 << 20, 6);
  auto o = run_kvd(cwd.path(), {nginx_->extra_url(0, "/g.bin"), "-c", "4"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(test::sha256_file(cwd / "g.bin"), test::sha256_file(nginx_->root() / "g.bin"));
  // The summary puts a number in front of these words. It is found by its text because the values
  // before it change from run to run.
  auto at = o.out.find(" sunucu siniri");
  ASSERT_NE(at, std::string::npos);
  // The two characters before the words hold the end of that number: a count of 2 gives " 2" and
  // 12 gives "12". Only a bare zero gives " 0", which would mean that no limit was noticed.
  EXPECT_NE(o.out.substr(at - 2, 2), " 0") << o.out;
}

}  // namespace
}  // namespace kvd
