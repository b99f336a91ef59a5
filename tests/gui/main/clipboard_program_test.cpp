// The real program under a private X server: addresses copied with xclip, as any
// program's copy, are offered once per change of the clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "gui/harness/silent_clipboard.h"
#include "gui/harness/xvfb.h"
#include "ipc/client.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/program.h"

namespace kvd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Row {
  std::uint64_t id = 0;
  std::string url, status;
};

std::vector<Row> rows_of(const RealProgram& p) {
  std::vector<Row> out;
  for (const auto& r : p.rows())
    out.push_back({*r.find("id")->as_u64(), *r.find("url")->if_string(), *r.find("status")->if_string()});
  return out;
}

std::vector<std::string> urls_of(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.url);
  std::sort(out.begin(), out.end());
  return out;
}

// The real program watching the clipboard, with nginx serving the addresses copied.
struct Watching {
  Nginx nginx;
  TempDir dir{"clipboard-program"};
  RealProgram program;

  Watching() {
    for (const char* name : {"a.bin", "b.bin", "before.bin"})
      write_file(nginx.root() / name, std::string(2000, name[0]));
    program.program = KVD_PROGRAM;
    program.data = dir / "data";
    store::Settings s = program_settings(dir / "dl");
    s.watch_clipboard = true;
    s.capture_exts = "zip .BIN";
    fs::create_directories(s.folder);
    EXPECT_TRUE(store::save_settings(program.data, s));
  }
  bool start() { return program.start(dir / "program.log"); }
  bool copy(const std::string& text) { return copy_with_xclip(dir.path(), text); }
  // The rows are these addresses, each downloaded.
  bool settled(std::vector<std::string> want) {
    std::sort(want.begin(), want.end());
    return eventually([&] {
      auto rows = rows_of(program);
      return urls_of(rows) == want &&
             std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.status == "done"; });
    }, 60s);
  }
};

TEST(ClipboardProgram, EachCopiedAddressIsOfferedOncePerChange) {
  auto x = Xvfb::start();
  ASSERT_TRUE(x);
  Watching w;
  RealProgram& program = w.program;
  const std::string a = w.nginx.url("/a.bin"), b = w.nginx.url("/b.bin");
  auto copy = [&](const std::string& text) { return w.copy(text); };
  auto settled = [&](std::vector<std::string> want) { return w.settled(std::move(want)); };

  ASSERT_TRUE(copy(w.nginx.url("/before.bin")));  // there before the start: never offered
  ASSERT_TRUE(w.start()) << read_file(w.dir / "program.log");

  ASSERT_TRUE(copy("  " + a + "\n"));
  ASSERT_TRUE(settled({a})) << ::testing::PrintToString(urls_of(rows_of(program)));

  // Removed, the address stays on the clipboard: no change, no offer. Copied
  // again, the same text is a new change.
  Request remove;
  remove.cmd = "remove";
  remove.id = rows_of(program).front().id;
  auto removed = ipc_request(remove, program.data);
  ASSERT_TRUE(removed && removed->ok);
  ASSERT_TRUE(settled({}));
  ASSERT_TRUE(copy(a));
  ASSERT_TRUE(settled({a})) << ::testing::PrintToString(urls_of(rows_of(program)));

  // In the list already: copied again, nothing; the next address still comes.
  ASSERT_TRUE(copy(a));
  ASSERT_TRUE(copy("two " + b));  // not a single address
  ASSERT_TRUE(copy(b));
  EXPECT_TRUE(settled({a, b})) << ::testing::PrintToString(urls_of(rows_of(program)));
  EXPECT_EQ(rows_of(program).size(), 2u);
  EXPECT_EQ(program.terminate(), 0);
}

// An owner that takes the clipboard and never answers, once asked, holds up
// nothing: the window still answers and offers nothing, and the next address
// copied is offered once.
TEST(ClipboardProgram, AnOwnerThatNeverAnswersHoldsUpNothing) {
  auto x = Xvfb::start();
  ASSERT_TRUE(x);
  Watching w;
  ASSERT_TRUE(w.start()) << read_file(w.dir / "program.log");
  auto silent = SilentClipboardOwner::take();
  ASSERT_TRUE(silent);
  ASSERT_TRUE(silent->asked());
  // The control channel's answers are made by the frames.
  Request list;
  list.cmd = "list";
  auto reply = ipc_request(list, w.program.data);
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_TRUE(rows_of(w.program).empty());

  const std::string a = w.nginx.url("/a.bin");
  ASSERT_TRUE(w.copy(a));
  ASSERT_TRUE(w.settled({a})) << ::testing::PrintToString(urls_of(rows_of(w.program)));
  ASSERT_TRUE(w.copy(w.nginx.url("/a.bin")));  // in the list already
  ASSERT_TRUE(w.copy(w.nginx.url("/b.bin")));
  EXPECT_TRUE(w.settled({a, w.nginx.url("/b.bin")}));
  EXPECT_EQ(w.program.terminate(), 0);
}

}  // namespace
}  // namespace kvd::test
