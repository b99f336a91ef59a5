// The kvd program as a user runs it, against nginx on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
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

const std::string KVD = std::string(KVD_BINARY_DIR) + "/src/bin/kvd/kvd";

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs kvd in `cwd`; `sig` is sent once `ready` holds (checked every 20 ms).
Outcome run_kvd(const fs::path& cwd, std::vector<std::string> args, int sig = 0, std::function<bool()> ready = {}) {
  fs::path out = cwd / ".stdout", err = cwd / ".stderr";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    std::vector<char*> argv{const_cast<char*>(KVD.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(KVD.c_str(), argv.data());
    ::_exit(127);
  }
  if (sig) {
    auto give_up = std::chrono::steady_clock::now() + 20s;
    while (ready && !ready() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
    ::kill(pid, sig);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome o;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = test::read_file(out);
  o.err = test::read_file(err);
  fs::remove(out);
  fs::remove(err);
  return o;
}

class KvdProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::NginxOptions o;
    o.main.directives = "location /slow/ { rewrite ^/slow/(.*)$ /$1 break; limit_rate 1m; }";
    o.http_directives = "limit_conn_zone $binary_remote_addr zone=per_client:1m;";
    o.extra.push_back({});
    o.extra.back().directives = "limit_conn per_client 2; limit_conn_status 503; limit_rate 512k;";
    nginx_ = new test::Nginx(o);
    test::write_pattern_file(nginx_->root() / "f.bin", SIZE, 5);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  static std::string source_sha() { return test::sha256_file(nginx_->root() / "f.bin"); }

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
  EXPECT_TRUE(o.err.ends_with("\n"));

  // Again: the finished file stays, the new one gets a number.
  auto again = run_kvd(cwd.path(), {nginx_->url("/f.bin"), "--sha256", source_sha()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("f (1).bin  ")) << again.out;
  EXPECT_EQ(test::sha256_file(cwd / "f (1).bin"), source_sha());
}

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
  auto bad_sum = run_kvd(cwd.path(), {nginx_->url("/f.bin"), "-o", "x.bin", "--sha256", std::string(64, '0')});
  EXPECT_EQ(bad_sum.code, 1);
  EXPECT_NE(bad_sum.err.find("Hata: SHA-256"), std::string::npos) << bad_sum.err;
  EXPECT_NE(bad_sum.err.find("(ayni komut kaldigi yerden devam eder)\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(cwd / "x.bin"));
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
  std::uint64_t first_missing = SIZE;
  for (const auto& r : plan.work) first_missing = std::min(first_missing, r.start);
  std::size_t transfers = 0;
  for (const auto& line : nginx_->access_log()) {
    if (line.cookie != "run=resumed" || line.range == "bytes=0-0") continue;
    ++transfers;
    ASSERT_TRUE(line.range.starts_with("bytes=")) << line.range;
    EXPECT_GE(std::stoull(line.range.substr(6)), first_missing) << line.range;
  }
  EXPECT_GE(transfers, 1u);
}

TEST_F(KvdProgram, InterruptStopsCleanly) {
  auto o = run_kvd(cwd.path(), {nginx_->url("/slow/f.bin"), "-c", "2"}, SIGINT,
                   [&] { return fs::exists(cwd / "f.bin.part"); });
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("Durduruldu. Ayni komutu tekrar calistirirsaniz kaldigi yerden devam eder.\n"),
            std::string::npos)
      << o.out;
  EXPECT_TRUE(fs::exists(cwd / "f.bin.part.kvd"));
  EXPECT_FALSE(fs::exists(cwd / "f.bin"));
}

TEST_F(KvdProgram, InterruptStopsRequestsStillWaitingForTheirAnswer) {
  // The probe is answered; every transfer request then waits on a silent server.
  test::TestServer server;
  server.set_handler([](const test::RecordedRequest& r) {
    test::Reply reply = test::Reply::ok(test::Body::pattern(SIZE, 7));
    if (r.header("range") != "bytes=0-0") reply.head_delay = 60s;
    return reply;
  });
  auto start = std::chrono::steady_clock::now();
  auto o = run_kvd(cwd.path(), {server.url("/h.bin"), "-c", "2"}, SIGINT,
                   [&] { return server.request_count() >= 3; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the answer wait alone is 20 s
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("Durduruldu."), std::string::npos) << o.out;
  EXPECT_TRUE(fs::exists(cwd / "h.bin.part.kvd"));
  EXPECT_FALSE(fs::exists(cwd / "h.bin"));
}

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
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "Durduruldu. Ayni komutu tekrar calistirirsaniz kaldigi yerden devam eder.\n");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(fs::is_empty(cwd.path()));
  }
}

TEST_F(KvdProgram, ConnectionLimitMakesWorkersGiveUpTheirSlots) {
  // nginx lets a second's worth through at once: the file must outlast that.
  test::write_pattern_file(nginx_->root() / "g.bin", 3 << 20, 6);
  auto o = run_kvd(cwd.path(), {nginx_->extra_url(0, "/g.bin"), "-c", "4"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(test::sha256_file(cwd / "g.bin"), test::sha256_file(nginx_->root() / "g.bin"));
  auto at = o.out.find(" sunucu siniri");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(o.out.substr(at - 2, 2), " 0") << o.out;
}

}  // namespace
}  // namespace kvd
