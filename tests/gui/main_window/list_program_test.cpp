// The real program's list on the disk: a row added just after the start outlives a
// SIGKILL, a download killed just as it finished is done at the next start, and an
// exit whose save fails says so instead of ending as if it had saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "gui/harness/xvfb.h"
#include "gui/store/downloads.h"
#include "ipc/client.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/program.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool saved_with(const fs::path& data, const std::string& url) {
  for (const auto& row : store::load_downloads(data))
    if (row.url == url) return true;
  return false;
}

// The program's row of that address, as its list gives it.
std::optional<json::Value> listed_row(const RealProgram& program, const std::string& url) {
  for (auto& row : program.rows())
    if (const auto* u = row.find("url"); u && u->if_string() && *u->if_string() == url) return std::move(row);
  return std::nullopt;
}

bool listed_with(const RealProgram& program, const std::string& url) { return listed_row(program, url).has_value(); }

std::string text_of(const std::optional<json::Value>& row, const char* field) {
  const json::Value* v = row ? row->find(field) : nullptr;
  return v && v->if_string() ? *v->if_string() : "";
}

// The program over dir/data, downloading into dir/dl, not started yet.
RealProgram program_in(const TempDir& dir) {
  fs::create_directories(dir / "dl");
  RealProgram program;
  program.program = KVD_PROGRAM;
  program.data = dir / "data";
  EXPECT_TRUE(store::save_settings(program.data, program_settings(dir / "dl")));
  return program;
}

// The program's X server, and nginx serving /f.bin.
struct Served : ::testing::Test {
  std::unique_ptr<Xvfb> x = Xvfb::start();
  Nginx nginx;
  const std::string body = pattern_bytes(7, 0, 300'000);
  void SetUp() override {
    ASSERT_TRUE(x) << "Xvfb did not start";
    write_file(nginx.root() / "f.bin", body);
  }
};
using ProgramList = Served;

// The control channel's enqueue, and the bridge's capture (which the program's
// download dialog confirms without asking): each hands the program a download at
// once after its start, as kvd-kopru does when it started the program itself.
TEST_F(ProgramList, ARowAddedJustAfterTheStartOutlivesAKill) {
  for (const char* road : {"enqueue", "add"}) {
    SCOPED_TRACE(road);
    TempDir dir("program-list");
    const fs::path dl = dir / "dl";
    RealProgram program = program_in(dir);
    ASSERT_TRUE(program.launch(dir / "program.log"));

    Request r;
    r.cmd = road;
    r.url = nginx.url("/f.bin") + "?" + road;
    r.filename = "f.bin";
    auto sent = ipc_request(r, program.data);
    ASSERT_TRUE(sent && sent->ok) << (sent ? sent->error : sent.error().builtin_text());
    ASSERT_TRUE(eventually([&] { return listed_with(program, r.url); }, 60s));
    // Killed once the download has ended, and before the periodic save (every 2 s)
    // could have written the list: on a loaded machine the download may still run then.
    (void)eventually([&] { return fs::exists(dl / "f.bin") && saved_with(program.data, r.url); }, 1s);
    ASSERT_EQ(::kill(program.pid, SIGKILL), 0);
    program.wait_exit();

    ASSERT_TRUE(saved_with(program.data, r.url)) << "the new row was not written at once";
    ASSERT_TRUE(program.launch(dir / "program.log"));
    EXPECT_TRUE(listed_with(program, r.url));
    EXPECT_EQ(program.terminate(), 0);
  }
}

// Killed as soon as its file is whole at its destination, before the list could say
// so: the next start finds the row done, beside its file, and a resume fetches
// nothing again.
TEST_F(ProgramList, ADownloadKilledAsItFinishedIsDoneAtTheNextStart) {
  TempDir dir("program-finished");
  const fs::path dl = dir / "dl";
  RealProgram program = program_in(dir);
  ASSERT_TRUE(program.launch(dir / "program.log"));

  Request r;
  r.cmd = "enqueue";
  r.url = nginx.url("/f.bin");
  r.filename = "f.bin";
  auto sent = ipc_request(r, program.data);
  ASSERT_TRUE(sent && sent->ok) << (sent ? sent->error : sent.error().builtin_text());
  // Its row is on the disk at once; the file lands in place a moment later.
  ASSERT_TRUE(eventually([&] { return fs::exists(dl / "f.bin") && saved_with(program.data, r.url); }, 60s));
  ASSERT_EQ(::kill(program.pid, SIGKILL), 0);
  program.wait_exit();
  ASSERT_EQ(read_file(dl / "f.bin"), body);

  ASSERT_TRUE(program.launch(dir / "program.log"));
  const auto row = listed_row(program, r.url);
  ASSERT_TRUE(row);
  EXPECT_EQ(text_of(row, "status"), "done");
  Request resume;
  resume.cmd = "resume";
  resume.id = *row->find("id")->as_u64();
  auto resumed = ipc_request(resume, program.data);
  ASSERT_TRUE(resumed && resumed->ok);
  EXPECT_EQ(text_of(listed_row(program, r.url), "status"), "done") << "downloaded again over the finished file";
  EXPECT_EQ(program.terminate(), 0);
  EXPECT_EQ(read_file(dl / "f.bin"), body);
  EXPECT_FALSE(fs::exists(dl / "f.bin.part"));
}

// The data folder fills up while the program runs: a file may not grow past 48 KiB
// (RLIMIT_FSIZE, which binds root too), and the list is larger. A row removed then
// cannot be saved, so it would come back at the next start: the exit says so on its
// standard error and fails.
TEST_F(ProgramList, AnExitWhoseSaveFailsSaysSoAndFails) {
  TempDir dir("program-full");
  const fs::path dl = dir / "dl";
  RealProgram program = program_in(dir);
  std::vector<store::Item> rows;
  for (std::uint64_t id = 1; id <= 150; ++id) {
    store::Item row;
    row.id = id;
    row.url = "http://127.0.0.1:9/file-" + std::to_string(id) + ".bin";
    row.dest = dl / ("file-" + std::to_string(id) + ".bin");
    row.status = store::ItemStatus::Done;
    row.desc = std::string(600, 'd');
    rows.push_back(row);
  }
  ASSERT_TRUE(store::save_downloads(program.data, rows));
  const std::string list = read_file(program.data / "downloads.json");
  constexpr rlim_t kLimit = 48 * 1024;
  ASSERT_GT(list.size(), 2 * kLimit);

  // The program's writes past the limit fail (EFBIG) instead of ending it by SIGXFSZ.
  const auto kept = ::signal(SIGXFSZ, SIG_IGN);
  const bool launched = program.launch(dir / "program.log");
  ::signal(SIGXFSZ, kept);
  ASSERT_TRUE(launched);
  const rlimit limit{kLimit, kLimit};
  ASSERT_EQ(::prlimit(program.pid, RLIMIT_FSIZE, &limit, nullptr), 0);

  Request remove;
  remove.cmd = "remove";
  remove.id = 7;
  auto reply = ipc_request(remove, program.data);
  ASSERT_TRUE(reply && reply->ok);
  ASSERT_EQ(program.rows().size(), 149u);
  EXPECT_EQ(program.terminate(), 1);
  const std::string log = read_file(dir / "program.log");
  EXPECT_NE(log.find("MarluneDownloadManager: could not save " + (program.data / "downloads.json").string() + ": "),
            std::string::npos)
      << log;
  EXPECT_EQ(read_file(program.data / "downloads.json"), list) << "the list on the disk is the one read at the start";
}

}  // namespace
}  // namespace kvd::test
