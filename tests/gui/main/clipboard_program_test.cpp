// The real program under a private X server: addresses copied with xclip, as any
// program's copy, are offered once per change of the clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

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

TEST(ClipboardProgram, EachCopiedAddressIsOfferedOncePerChange) {
  auto x = Xvfb::start();
  ASSERT_TRUE(x);
  Nginx nginx;
  for (const char* name : {"a.bin", "b.bin", "before.bin"}) write_file(nginx.root() / name, std::string(2000, name[0]));
  const std::string a = nginx.url("/a.bin"), b = nginx.url("/b.bin");
  TempDir dir("clipboard-program");
  auto copy = [&](const std::string& text) { return copy_with_xclip(dir.path(), text); };
  RealProgram program;
  program.program = KVD_PROGRAM;
  program.data = dir / "data";
  store::Settings s = program_settings(dir / "dl");
  s.watch_clipboard = true;
  s.capture_exts = "zip .BIN";
  fs::create_directories(s.folder);
  ASSERT_TRUE(store::save_settings(program.data, s));

  ASSERT_TRUE(copy(nginx.url("/before.bin")));  // there before the start: never offered
  ASSERT_TRUE(program.start(dir / "program.log")) << read_file(dir / "program.log");
  auto settled = [&](std::vector<std::string> want) {
    std::sort(want.begin(), want.end());
    return eventually([&] {
      auto rows = rows_of(program);
      return urls_of(rows) == want &&
             std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.status == "done"; });
    }, 60s);
  };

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

}  // namespace
}  // namespace kvd::test
