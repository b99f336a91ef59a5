#include "gui/winsys/shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "gui/tray/bus_fakes.h"
#include "support/files.h"

namespace kvd::winsys {
namespace {

namespace fs = std::filesystem;

TEST(ShowInFolder, TheFileManagerSelectsTheFileElseTheFolderOpens) {
  test::TempDir dir("show-in-folder");
  // A stand-in for xdg-open records what it was asked to open.
  const fs::path opened = dir / "opened.txt";
  test::write_file(dir / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", ((dir / "bin").string() + ":" + path).c_str(), 1);
  const fs::path file = dir / "some folder" / "a b.txt";
  test::write_file(file, "x");

  auto bus = test::PrivateBus::start();
  ASSERT_TRUE(bus);
  {
    test::FakeFileManager manager;
    ASSERT_TRUE(manager.service->wait_owned());
    show_in_folder(file);
    ASSERT_TRUE(manager.seen.wait([](const auto& seen) { return !seen.empty(); }));
    EXPECT_EQ(manager.seen.all(),
              std::vector<std::string>{"show:file://" + dir.path().string() + "/some%20folder/a%20b.txt:"});
  }
  // No file manager on the bus: the folder opens (and only this one: the first was shown).
  const fs::path other = dir / "other" / "c.txt";
  test::write_file(other, "y");
  show_in_folder(other);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(opened) && test::read_file(opened).ends_with('\n'); }));
  EXPECT_EQ(test::read_file(opened), (dir / "other").string() + "\n");
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace kvd::winsys
