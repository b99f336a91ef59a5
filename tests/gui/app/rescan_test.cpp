// The automatic rescan of grab projects in the core: which project is launched,
// and what its outcome does to the list, the projects and the notices.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <latch>
#include <memory>

#include "gui/app/fakes.h"
#include "gui/i18n/i18n.h"
#include "gui/store/grab.h"

namespace kvd::app {
namespace {

using test::AppHarness;

store::GrabProject project(std::string name, std::string url, std::uint32_t hours) {
  store::GrabProject p;
  p.name = std::move(name);
  p.url = std::move(url);
  p.auto_hours = hours;
  return p;
}

void next_minute(AppHarness& h) {
  h.clock.advance(60);
  h.clock.local_time.minute += 1;
}

// The project file is the saver's: what the tick asked of it is done, then the next tick.
void settle(App& app) {
  app.flush_saves();
  app.tick();
}

TEST(AutoGrab, DueProjectsOneAtATimeAndWhatTheirLinksBecome) {
  set_language("en");
  AppHarness h;
  auto p3 = project("P3", "https://s.example/", 1);
  p3.seen = {"https://s.example/old.zip"};
  std::filesystem::create_directories(h.data());
  store::save_grab_projects(h.data(), {project("off", "https://s.example/", 0), project("no url", "", 1), p3,
                                       project("P4", "https://t.example/", 1)});
  App& app = h.start();
  store::Item listed;
  listed.id = 50;
  listed.url = "https://s.example/listed.zip";
  listed.dest = h.downloads_folder() / "listed.zip";
  listed.status = store::ItemStatus::Done;
  app.downloads.push_back(listed);

  app.tick();
  settle(app);
  ASSERT_TRUE(app.auto_grab);
  EXPECT_EQ(app.auto_grab->name, "P3");
  EXPECT_EQ(h.threads.bodies.size(), 1u);
  EXPECT_EQ(store::load_grab_projects(h.data())[2].last_scan, h.clock.unix) << "moved on before the scan";

  next_minute(h);
  app.tick();
  EXPECT_EQ(app.auto_grab->name, "P3") << "one rescan at a time";
  app.auto_grab->slot->put(std::vector<std::string>{"https://s.example/new1.zip", "https://s.example/listed.zip",
                                                    "https://s.example/dir/"});
  const auto before = app.downloads.size();
  app.tick();
  app.flush_saves();
  EXPECT_FALSE(app.auto_grab);
  ASSERT_EQ(app.downloads.size(), before + 2);
  EXPECT_EQ(app.downloads[before].url, "https://s.example/new1.zip");
  EXPECT_EQ(app.downloads[before].dest.filename(), "new1.zip");
  EXPECT_EQ(app.downloads[before + 1].dest.filename(), "indirme");
  EXPECT_TRUE(app.downloads[before].in_queue);
  EXPECT_TRUE(app.running_queues.contains(0)) << "the main queue starts";
  ASSERT_FALSE(app.toasts.empty());
  EXPECT_EQ(app.toasts.back().text, "P3: 2 new files added to the queue");
  EXPECT_TRUE(app.toasts.back().ok);
  EXPECT_EQ(store::load_grab_projects(h.data())[2].seen,
            (std::vector<std::string>{"https://s.example/old.zip", "https://s.example/new1.zip", "https://s.example/dir/"}));

  // The next due project comes at the next minute; links already listed add nothing.
  next_minute(h);
  app.tick();
  settle(app);
  ASSERT_TRUE(app.auto_grab);
  EXPECT_EQ(app.auto_grab->name, "P4");
  const auto toasts = app.toasts.size();
  app.auto_grab->slot->put(std::vector<std::string>{"https://s.example/listed.zip"});
  app.tick();
  app.flush_saves();
  EXPECT_EQ(app.toasts.size(), toasts);
  EXPECT_TRUE(store::load_grab_projects(h.data())[3].seen.empty());

  // A failed scan is a notice; the project waits its whole interval again.
  h.clock.advance(3600);
  next_minute(h);
  app.tick();
  settle(app);
  ASSERT_TRUE(app.auto_grab);
  EXPECT_EQ(app.auto_grab->name, "P3");
  app.auto_grab->slot->put(std::unexpected(Error::keyed("err.http", {"404"})));
  app.tick();
  ASSERT_FALSE(app.toasts.empty());
  EXPECT_EQ(app.toasts.back().text, "Automatic scan failed: P3");
  EXPECT_FALSE(app.toasts.back().ok);
  EXPECT_FALSE(app.toasts.back().detail.empty());
}

// A start address's password is opened with the key: a project due before the key
// came waits for it instead of being scanned without it.
TEST(AutoGrab, ADueProjectWaitsForTheKeyThatOpensItsPassword) {
  AppHarness h;
  h.secrets.reset();
  std::filesystem::create_directories(h.data());
  // No session bus: the key is the data folder's key file.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> kept_bus = bus ? std::optional<std::string>(bus) : std::nullopt;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const auto box = store::SecretBox::from_key_file(h.data());
  ASSERT_TRUE(box);
  const std::string address = "https://u:R3scanPw@s.example/";
  ASSERT_TRUE(store::save_grab_projects(h.data(), {project("P", address, 1)}, &*box));
  App& app = h.start();
  ASSERT_TRUE(app.secrets_pending());
  app.tick();
  settle(app);
  EXPECT_FALSE(app.auto_grab) << "scanned before the key came";
  EXPECT_EQ(store::load_grab_projects(h.data()).at(0).last_scan, 0u);
  ASSERT_FALSE(h.threads.bodies.empty());
  h.threads.bodies.front()();  // the key fetch, the first thread the core starts
  next_minute(h);
  app.tick();
  settle(app);
  if (kept_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept_bus->c_str(), 1);
  ASSERT_TRUE(app.auto_grab);
  EXPECT_EQ(app.auto_grab->name, "P");
  const auto saved = store::load_grab_projects(h.data(), &*box);
  EXPECT_EQ(saved.at(0).last_scan, h.clock.unix);
  EXPECT_EQ(saved.at(0).url, address) << "the password was lost on the way";
}

TEST(AutoGrab, ProjectNameHoldingAPlaceholderIsShownAsItIs) {
  set_language("en");
  AppHarness h;
  std::filesystem::create_directories(h.data());
  store::save_grab_projects(h.data(), {project("Site {1}", "https://s.example/", 1)});
  App& app = h.start();
  app.tick();
  settle(app);
  ASSERT_TRUE(app.auto_grab);
  app.auto_grab->slot->put(std::vector<std::string>{"https://s.example/a.zip", "https://s.example/b.zip",
                                                    "https://s.example/c.zip"});
  app.tick();
  ASSERT_FALSE(app.toasts.empty());
  EXPECT_EQ(app.toasts.back().text, "Site {1}: 3 new files added to the queue");
}

// Links that cannot go into a full path are not added, nor taken as seen: the next
// rescan after the folder is mended finds them again.
TEST(AutoGrab, LinksForAFolderThatIsNoFullPathAreRefusedAndNotSeen) {
  set_language("en");
  AppHarness h;
  store::Settings s = h.default_settings();
  s.folder = "rel-scan";
  h.write_settings(s);
  std::filesystem::create_directories(h.data());
  store::save_grab_projects(h.data(), {project("P", "https://s.example/", 1)});
  App& app = h.start();
  app.tick();
  settle(app);
  ASSERT_TRUE(app.auto_grab);
  app.auto_grab->slot->put(std::vector<std::string>{"https://s.example/a.zip", "https://s.example/b.zip"});
  app.tick();
  app.flush_saves();
  EXPECT_FALSE(app.auto_grab);
  EXPECT_TRUE(app.downloads.empty());
  EXPECT_TRUE(app.running_queues.empty()) << "no queue started for nothing";
  ASSERT_EQ(app.toasts.size(), 1u) << "no card of files found";
  EXPECT_EQ(app.toasts[0].text, "The folder must be a full path, starting with /");
  EXPECT_TRUE(store::load_grab_projects(h.data()).at(0).seen.empty());
}

// Every file write of the process fails from here to the end of the scope, for root
// too: a disk that takes nothing more.
struct RefusedWrites {
  rlimit before{};
  void (*handler)(int);
  RefusedWrites() : handler(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit none = before;
    none.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~RefusedWrites() {
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
  }
};

// A project file that cannot be written still moves the project on: the same
// project is not scanned again at the next minute, and the seen list holds.
TEST(AutoGrab, AnUnwritableProjectFileScansAProjectOncePerInterval) {
  AppHarness h;
  std::filesystem::create_directories(h.data());
  store::save_grab_projects(h.data(), {project("P", "https://s.example/", 1), project("Q", "https://t.example/", 1)});
  App& app = h.start();
  const RefusedWrites refused;
  app.tick();
  settle(app);
  ASSERT_TRUE(app.auto_grab);
  EXPECT_EQ(app.auto_grab->name, "P");
  app.auto_grab->slot->put(std::vector<std::string>{"https://s.example/a.zip"});
  app.tick();
  app.flush_saves();
  EXPECT_FALSE(app.auto_grab);

  next_minute(h);
  app.tick();
  settle(app);
  ASSERT_TRUE(app.auto_grab);
  EXPECT_EQ(app.auto_grab->name, "Q") << "P was scanned a minute ago";
  app.auto_grab->slot->put(std::vector<std::string>{});
  app.tick();
  app.flush_saves();

  next_minute(h);
  app.tick();
  settle(app);
  EXPECT_FALSE(app.auto_grab) << "nothing is due";
  EXPECT_EQ(store::load_grab_projects(h.data()).at(0).last_scan, 0u) << "the file could not be written";
}

// The batch window's edits of the project file and the rescan's go one after the
// other on the saver's thread: a window edit under way (the file read, not yet
// written) while the minute step moves a project's last scan on, or while an
// outcome adds to its seen list, loses neither change, and the tick writes nothing.
TEST(AutoGrab, AWindowEditAndTheRescanKeepEachOthersChange) {
  AppHarness h;
  std::filesystem::create_directories(h.data());
  store::save_grab_projects(h.data(), {project("P", "https://s.example/", 1)});
  App& app = h.start();

  struct Gate {
    std::latch read{1}, go{1};
  };
  // As the project bar's save writes the window's filter into the project.
  const auto held_window_edit = [&app](std::string include) {
    auto gate = std::make_shared<Gate>();
    app.edit_grab_projects(
        [gate, include](std::vector<store::GrabProject>& list) {
          gate->read.count_down();
          gate->go.wait();
          list.at(0).include = include;
          return true;
        },
        nullptr);
    gate->read.wait();
    return gate;
  };

  auto gate = held_window_edit("*.zip");
  app.tick();  // the minute step: P is due
  EXPECT_EQ(store::load_grab_projects(h.data()).at(0).last_scan, 0u) << "the tick wrote the file";
  gate->go.count_down();
  settle(app);
  ASSERT_TRUE(app.auto_grab);
  ASSERT_TRUE(app.auto_grab->slot) << "the scan started";
  auto projects = store::load_grab_projects(h.data());
  EXPECT_EQ(projects.at(0).include, "*.zip");
  EXPECT_EQ(projects.at(0).last_scan, h.clock.unix);

  gate = held_window_edit("*.iso");
  app.auto_grab->slot->put(std::vector<std::string>{"https://s.example/a.zip"});
  app.tick();  // the outcome: a.zip joins the seen list
  EXPECT_TRUE(store::load_grab_projects(h.data()).at(0).seen.empty()) << "the tick wrote the file";
  gate->go.count_down();
  app.flush_saves();
  projects = store::load_grab_projects(h.data());
  EXPECT_EQ(projects.at(0).include, "*.iso");
  EXPECT_EQ(projects.at(0).seen, std::vector<std::string>{"https://s.example/a.zip"});
  EXPECT_EQ(projects.at(0).last_scan, h.clock.unix);
  EXPECT_EQ(app.downloads.size(), 1u);

  // Nothing due at the next minute: the ask comes back empty (the saver may answer
  // within the same tick) and is forgotten.
  next_minute(h);
  app.tick();
  settle(app);
  EXPECT_FALSE(app.auto_grab);
  EXPECT_EQ(store::load_grab_projects(h.data()).at(0).last_scan, h.clock.unix - 60);
}

// The rescan's thread is never joined: it wakes the desktop while the App lives,
// and not once the App (and a test's desktop with it) is gone.
TEST(AutoGrab, AScanThatOutlivesTheAppNeverWakesItsDesktop) {
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "the App gone" : "the App alive");
    AppHarness h;
    std::filesystem::create_directories(h.data());
    store::save_grab_projects(h.data(), {project("P", "http://[bad/", 1)});  // fails without the network
    App& app = h.start();
    app.tick();
    settle(app);
    ASSERT_TRUE(app.auto_grab && app.auto_grab->slot);
    auto slot = app.auto_grab->slot;
    auto bodies = std::move(h.threads.bodies);
    ASSERT_EQ(bodies.size(), 1u);
    if (gone) h.app.reset();
    const std::uint64_t before = h.desktop.repaints();
    bodies.front()();
    EXPECT_TRUE(slot->has_value());
    EXPECT_EQ(h.desktop.repaints() - before, gone ? 0u : 1u);
  }
}

TEST(AutoGrab, SeenKeepsTheNewest) {
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < store::kMaxSeen; ++i) seen.push_back("u" + std::to_string(i));
  std::vector<std::string> links;
  for (int i = 0; i < 10; ++i) links.push_back("n" + std::to_string(i));
  links.push_back("u7");  // known already
  store::remember_seen(seen, links);
  ASSERT_EQ(seen.size(), store::kMaxSeen);
  EXPECT_EQ(seen.front(), "u10");
  EXPECT_EQ(seen.back(), "n9");
}

}  // namespace
}  // namespace kvd::app
