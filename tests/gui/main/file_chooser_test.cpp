// The file chooser without a desktop portal falls back to zenity; a stand-in
// zenity on PATH records its command line and answers as the real one does.
#include "gui/main/file_chooser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "support/files.h"
#include "support/process.h"

namespace kvd {
namespace {

namespace fs = std::filesystem;
using app::FileChoice;

// Swaps PATH and the session bus address for the whole test process, so both are saved when the
// fixture is built and put back in TearDown; otherwise later tests would inherit them.
struct StandIn : ::testing::Test {
  test::TempDir dir{"chooser"};
  std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  std::string old_bus = ::getenv("DBUS_SESSION_BUS_ADDRESS") ? ::getenv("DBUS_SESSION_BUS_ADDRESS") : "";

  // `body` runs as zenity, "$@" being its arguments.
  void zenity(const std::string& body) {
    // The script writes its arguments one per line to "args", replacing those of the last run, and
    // then runs body, whose output and exit status become zenity's answer. Its folder goes in
    // front of the old PATH, so it is found before a real zenity while other programs stay
    // reachable.
    const fs::path script = dir.path() / "zenity";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir.path() / "args").string() << "'\n"
                          << body << "\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
    // No session bus: the portal cannot answer.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  }
  std::string args() { return test::read_file(dir.path() / "args"); }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    // An empty old_bus means the variable was unset or empty; both end up unset.
    if (old_bus.empty())
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus.c_str(), 1);
  }
};

TEST_F(StandIn, SavingAsksWithTheProposedNameAndTheFilter) {
  zenity("echo '/home/u/my list.txt'");
  auto chosen = choose_file_now({FileChoice::Kind::Save, "Metin", {"txt"}, "indirmeler.txt", {}});
  EXPECT_EQ(chosen, fs::path("/home/u/my list.txt"));
  EXPECT_EQ(args(), "--file-selection\n--save\n--confirm-overwrite\n--filename=indirmeler.txt\n--file-filter=Metin | *.txt\n");
}

TEST_F(StandIn, OpeningOffersEveryExtensionAndACancelChoosesNothing) {
  zenity("exit 1");
  auto answer = choose_file_now({FileChoice::Kind::Open, "Metin", {"txt", "lst", "csv"}, "", {}});
  // The result has two layers: the outer optional says whether a chooser answered at all, the
  // inner one holds the path. Exit status 1 is a cancel, so the outer is filled and the inner is
  // empty.
  ASSERT_TRUE(answer) << "a chooser answered";
  EXPECT_EQ(*answer, std::nullopt);
  EXPECT_EQ(args(), "--file-selection\n--file-filter=Metin | *.txt *.lst *.csv\n");
}

TEST_F(StandIn, AFolderIsChosenFromTheStartingFolderWithoutAFilter) {
  struct Case {
    fs::path start;
    const char* args;
  };
  // A starting folder gets a slash at its end, which makes zenity open inside it instead of
  // proposing its last part as a name. An empty start leaves the switch out.
  const Case cases[] = {
      {"/home/u/İndir ilenler", "--file-selection\n--directory\n--filename=/home/u/İndir ilenler/\n"},
      {"", "--file-selection\n--directory\n"},
  };
  for (const auto& c : cases) {
    zenity("echo '/home/u/yeni klasör'");
    FileChoice choice;
    choice.kind = FileChoice::Kind::Folder;
    choice.start_folder = c.start;
    EXPECT_EQ(choose_file_now(choice), fs::path("/home/u/yeni klasör")) << c.start;
    EXPECT_EQ(args(), c.args) << c.start;
  }
}

TEST_F(StandIn, ASessionBusWithoutAPortalFallsBackToZenity) {
  // Has to come before the real bus address is set, because zenity() itself points that variable
  // at a socket that does not exist.
  zenity("echo /tmp/picked.lst");
  const fs::path out = dir.path() / "bus.out";
  // With --nofork the pid stays that of the daemon, so stop_program ends the right process.
  pid_t bus = test::spawn_program({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, out);
  ASSERT_GT(bus, 0);
  ASSERT_TRUE(test::eventually([&] { return test::read_file(out).find("unix:") != std::string::npos; }));
  std::string address = test::read_file(out);
  // Keeps the text from "unix:" up to the end of that line, since a newline left in the address
  // would spoil it.
  address = address.substr(address.find("unix:"));
  address = address.substr(0, address.find('\n'));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  EXPECT_EQ(choose_file_now({FileChoice::Kind::Open, "Metin", {"txt"}, "", {}}), fs::path("/tmp/picked.lst"));
  test::stop_program(bus);
}

TEST_F(StandIn, NoChooserAtAllIsNoAnswer) {
  // Called for its bus address; the PATH set next names a folder that does not exist, so this
  // script is not found either.
  zenity("exit 0");
  ::setenv("PATH", (dir.path() / "empty").c_str(), 1);
  EXPECT_EQ(choose_file_now({FileChoice::Kind::Open, "Metin", {"txt"}, "", {}}), std::nullopt);
}

}  // namespace
}  // namespace kvd
