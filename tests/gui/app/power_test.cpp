// The sleep lock against a logind of ours on a private bus.
#include "gui/app/power.h"

#include <gtest/gtest.h>

#include "gui/tray/bus_fakes.h"
#include "support/files.h"

namespace kvd::app {
namespace {

constexpr const char* kInhibit = "inhibit:sleep:Marlune Download Manager:Downloads are running:block";

// logind holds its answers until the test lets them go.
struct Logind : ::testing::Test {
  std::unique_ptr<test::PrivateBus> bus = test::PrivateBus::start();
  std::unique_ptr<test::FakeLogind> logind;

  void SetUp() override {
    ASSERT_TRUE(bus);
    logind = std::make_unique<test::FakeLogind>(/*hold=*/true);
    ASSERT_TRUE(logind->service->wait_owned());
  }
  bool asked(std::size_t times) {
    return logind->seen.wait([&](const auto& seen) { return seen.size() >= times; });
  }
  std::size_t calls() { return logind->seen.all().size(); }
};

TEST_F(Logind, TheLockIsTakenWithoutWaitingForLogindAndLetGoWhenReleased) {
  SleepInhibitor inhibitor(bus->address());
  // logind has not answered yet, and the caller is not held up.
  inhibitor.set(true);
  ASSERT_TRUE(asked(1));
  EXPECT_EQ(logind->seen.all(), std::vector<std::string>{kInhibit});
  EXPECT_FALSE(inhibitor.held());
  logind->let_go();
  ASSERT_TRUE(test::eventually([&] { return inhibitor.held(); }));
  inhibitor.set(true);  // held already: no second call
  inhibitor.set(false);
  EXPECT_TRUE(logind->released(0));
  EXPECT_FALSE(inhibitor.held());

  inhibitor.set(true);
  ASSERT_TRUE(test::eventually([&] { return inhibitor.held(); }));
  EXPECT_EQ(calls(), 2u);
}

TEST_F(Logind, ALockThatArrivesWhenNoLongerWantedIsLetGo) {
  SleepInhibitor inhibitor(bus->address());
  inhibitor.set(true);
  ASSERT_TRUE(asked(1));
  inhibitor.set(false);
  logind->let_go();
  EXPECT_TRUE(logind->released(0));
  EXPECT_EQ(calls(), 1u);
}

TEST_F(Logind, TheLockEndsWithTheInhibitorAndNoBusIsNoLock) {
  logind->let_go();
  {
    SleepInhibitor inhibitor(bus->address());
    inhibitor.set(true);
    ASSERT_TRUE(test::eventually([&] { return inhibitor.held(); }));
  }
  EXPECT_TRUE(logind->released(0));

  // Nobody listens there: the calls come back at once, and leaving waits for nothing.
  SleepInhibitor nowhere("unix:path=/nonexistent/bus");
  nowhere.set(true);
  nowhere.set(false);
  nowhere.set(true);
}

}  // namespace
}  // namespace kvd::app
