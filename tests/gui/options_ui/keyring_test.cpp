// The keyring as the window meets it: the key is fetched on a thread of its own, the
// password fields wait for it disabled, and a Secret Service that is there but does
// not answer is never replaced by a key file of ours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gui/tray/bus_fakes.h"
#include "options_ui/page_fixture.h"
#include "support/files.h"

namespace kvd::ui::test {
namespace {

namespace fs = std::filesystem;

// org.freedesktop.secrets that takes every call and answers none until let go;
// then it opens sessions that hold nothing and finds no item, and every other
// step (storing a key) fails: a service that is there but gives no key.
struct SilentSecretService {
  kvd::test::Seen seen;
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = true;
  std::unique_ptr<kvd::test::BusService> service;

  SilentSecretService() {
    static const std::string xml = R"xml(<node><interface name="org.freedesktop.Secret.Service">
      <method name="OpenSession">
        <arg type="s" direction="in"/><arg type="v" direction="in"/>
        <arg type="v" direction="out"/><arg type="o" direction="out"/>
      </method>
      <method name="SearchItems">
        <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/>
      </method>
    </interface></node>)xml";
    service = std::make_unique<kvd::test::BusService>(
        "org.freedesktop.secrets", "/org/freedesktop/secrets", xml,
        [this](const std::string& method, GVariant*, const std::string&) -> GVariant* {
          seen.add(method);
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return !hold; });
          if (method == "OpenSession") return g_variant_new("(vo)", g_variant_new_string(""), "/");
          return g_variant_new("(@ao@ao)", g_variant_new_objv(nullptr, 0), g_variant_new_objv(nullptr, 0));
        },
        [](const std::string&) -> GVariant* { return nullptr; });
  }
  ~SilentSecretService() {
    let_go();
    service.reset();
  }
  void let_go() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    changed.notify_all();
  }
};

struct Keyring : PageFixture {
  void start_with_the_users_box() {
    core.secrets.reset();
    core.real_threads = true;
    start(logins_page);
  }
};

// Runs inside a keyring session that the test below starts: "store" keeps the
// protected form of a password in a file, "read" reads it back.
TEST_F(Keyring, InsideAKeyringSession) {
  const char* step = std::getenv("KVD_KEYRING_STEP");
  const char* blob_file = std::getenv("KVD_KEYRING_BLOB");
  if (!step || !blob_file) GTEST_SKIP() << "started by Keyring.ASilentKeyringHoldsUpNoFrameAndNeverRekeys";
  start_with_the_users_box();
  ASSERT_TRUE(frames_until([&] { return !app->secrets_pending(); }));
  const store::SecretBox* box = app->secret_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->keeper(), store::SecretBox::Keeper::SecretService);
  if (std::string_view(step) == "store")
    kvd::test::write_file(blob_file, box->protect_password("gizli söz"));
  else
    EXPECT_EQ(box->reveal_password(kvd::test::read_file(blob_file)), "gizli söz");
  EXPECT_FALSE(fs::exists(core.data() / "secret.key"));
}

// One step in a session bus of its own with gnome-keyring unlocked in `home`.
void keyring_step(const fs::path& home, const fs::path& blob, const char* step) {
  const fs::path run = home.parent_path() / "run";
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  const fs::path out = home.parent_path() / (std::string(step) + ".out");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string cmd = "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + home.string() + "' XDG_RUNTIME_DIR='" +
                          run.string() + "' KVD_KEYRING_STEP=" + step + " KVD_KEYRING_BLOB='" + blob.string() +
                          "' timeout 120 dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock "
                          "--components=secrets >/dev/null 2>&1; exec \"" + self +
                          "\" --gtest_filter=Keyring.InsideAKeyringSession' >'" + out.string() + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  const std::string text = kvd::test::read_file(out);
  ASSERT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

TEST_F(Keyring, ASilentKeyringHoldsUpNoFrameAndNeverRekeys) {
  if (std::system("command -v gnome-keyring-daemon >/dev/null && command -v dbus-run-session >/dev/null") != 0)
    GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session missing";
  kvd::test::TempDir keyring("kvd-keyring");
  const fs::path home = keyring / "home", blob = keyring / "blob.txt";
  fs::create_directories(home);
  // An earlier run stored a password under the keyring's key.
  keyring_step(home, blob, "store");
  if (HasFatalFailure()) return;

  {
    auto bus = kvd::test::PrivateBus::start();
    ASSERT_TRUE(bus);
    SilentSecretService secrets;
    ASSERT_TRUE(secrets.service->wait_owned());
    store::Settings s = core.default_settings();
    s.logins.push_back({"*", "ali", kvd::test::read_file(blob)});
    core.write_settings(s);
    start_with_the_users_box();
    ASSERT_TRUE(secrets.seen.wait([](const auto& seen) { return !seen.empty(); }));
    // Frames go on while the keyring is silent; the password field waits disabled.
    for (int i = 0; i < 10; ++i) {
      app->tick();
      driver.frame(ui());
    }
    EXPECT_TRUE(app->secrets_pending());
    EXPECT_EQ(app->secret_box(), nullptr);
    tab_into(3, "typed");
    EXPECT_EQ(app->settings.logins.at(0).pass, kvd::test::read_file(blob)) << "nothing typed is taken";
    // Its answer is no key: this run has no box, and no key file of ours takes over.
    secrets.let_go();
    ASSERT_TRUE(frames_until([&] { return !app->secrets_pending(); }));
    EXPECT_EQ(app->secret_box(), nullptr);
    EXPECT_FALSE(fs::exists(core.data() / "secret.key"));
    app->on_exit();
  }
  // A later run with the keyring answering reads what was stored before.
  keyring_step(home, blob, "read");
}

}  // namespace
}  // namespace kvd::ui::test
