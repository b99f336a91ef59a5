// Protected passwords: Base64, the AES-GCM blob bound to key, user and machine, and the
// two places the key lives.
#include "gui/store/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/files.h"

namespace kvd::store {
namespace {

namespace fs = std::filesystem;

TEST(Base64, EncodeAndTheDecodingRules) {
  struct {
    const char* bytes;
    const char* text;
  } const cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                     {"\xff\xfe", "//4="}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
  EXPECT_EQ(base64_decode("Zm=9v"), "foo") << "= is skipped wherever it stands";
  EXPECT_EQ(base64_decode("Zm9v\n"), std::nullopt);
  EXPECT_EQ(base64_decode("Zm9v-"), std::nullopt);
  EXPECT_EQ(basic_credentials("ali", "p:ş"), "Basic " + base64_encode("ali:p:ş"));
  EXPECT_EQ(basic_credentials("u", ""), "Basic dTo=");
}

SecretKey key_of(unsigned char fill) {
  SecretKey k{};
  k.fill(fill);
  return k;
}

TEST(SecretBox, OnlyTheSameKeyUserAndMachineOpenAPassword) {
  SecretBox box(key_of(1), 1000, "m1", SecretBox::Keeper::KeyFile);
  std::string stored = box.protect_password("şifre 123");
  EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(stored.find("şifre"), std::string::npos);
  EXPECT_EQ(box.reveal_password(stored), "şifre 123");
  EXPECT_NE(box.protect_password("şifre 123"), stored) << "a fresh nonce every time";
  EXPECT_EQ(box.protect_password(""), "");
  EXPECT_EQ(box.reveal_password(""), "");

  const SecretBox others[] = {
      SecretBox(key_of(2), 1000, "m1", SecretBox::Keeper::KeyFile),
      SecretBox(key_of(1), 1001, "m1", SecretBox::Keeper::KeyFile),
      SecretBox(key_of(1), 1000, "m2", SecretBox::Keeper::KeyFile),
  };
  for (const auto& other : others) EXPECT_EQ(other.reveal_password(stored), "");

  auto blob = *base64_decode(stored);
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, blob.size() / 2, blob.size() - 1}) {
    std::string damaged = blob;
    damaged[at] ^= 1;
    EXPECT_EQ(box.reveal_password(base64_encode(damaged)), "") << at;
  }
  EXPECT_EQ(box.reveal_password(base64_encode(blob.substr(0, 20))), "");
  EXPECT_EQ(box.reveal_password("not base64!"), "");
  // Bytes that are no UTF-8 come back replaced.
  EXPECT_EQ(box.reveal_password(box.protect_password("a\xff")), "a\xEF\xBF\xBD");
}

// A password protected in one process is read back in another.
TEST(SecretBox, KeyFileServesAFreshProcess) {
  test::TempDir dir;
  fs::path data = dir / "data";
  auto box = SecretBox::from_key_file(data);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->keeper(), SecretBox::Keeper::KeyFile);
  struct stat st {};
  ASSERT_EQ(::stat((data / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(box->protection_text().find((data / "secret.key").string()), std::string::npos);
  std::string stored = box->protect_password("gizli");

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto again = SecretBox::from_key_file(data);
    ::_exit(again && again->reveal_password(stored) == "gizli" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A new key file is a new key: the old password no longer opens.
  fs::remove(data / "secret.key");
  auto renewed = SecretBox::from_key_file(data);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(renewed->reveal_password(stored), "");
}

// A new data folder is private; an existing one keeps the mode its owner gave it.
TEST(SecretBox, KeyFileLeavesAnExistingFolderMode) {
  test::TempDir dir;
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  fs::path fresh = dir / "new" / "data";
  ASSERT_TRUE(SecretBox::from_key_file(fresh).has_value());
  EXPECT_EQ(mode_of(fresh), 0700u);
  fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  ASSERT_TRUE(SecretBox::from_key_file(shared).has_value());
  EXPECT_EQ(mode_of(shared), 0755u);
  EXPECT_EQ(mode_of(shared / "secret.key"), 0600u);
}

TEST(SecretBox, DamagedKeyFileIsNoKey) {
  test::TempDir dir;
  test::write_file(dir / "secret.key", "short\n");
  EXPECT_FALSE(SecretBox::from_key_file(dir.path()).has_value());
  fs::remove(dir / "secret.key");
  fs::create_symlink(dir / "elsewhere", dir / "secret.key");
  EXPECT_FALSE(SecretBox::from_key_file(dir.path()).has_value()) << "a link is never followed";
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// Runs inside the session bus that the next test starts.
TEST(SecretService, InsideAKeyringSession) {
  const char* data = std::getenv("KVD_KEYRING_TEST_DATA");
  if (!data) GTEST_SKIP() << "started by SecretService.KeyLivesInTheKeyring";
  auto box = SecretBox::for_user(data);
  ASSERT_TRUE(box.has_value());
  ASSERT_EQ(box->keeper(), SecretBox::Keeper::SecretService);
  std::string stored = box->protect_password("anahtar");
  // A second lookup finds the same key; no key file is written.
  auto again = SecretBox::for_user(data);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->reveal_password(stored), "anahtar");
  EXPECT_FALSE(fs::exists(fs::path(data) / "secret.key"));
}

TEST(SecretService, KeyLivesInTheKeyring) {
  if (std::system("command -v gnome-keyring-daemon >/dev/null && command -v dbus-run-session >/dev/null") != 0)
    GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session missing";
  test::TempDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string cmd = "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + (dir / "home").string() + "' XDG_RUNTIME_DIR='" +
                    (dir / "run").string() + "' KVD_KEYRING_TEST_DATA='" + (dir / "data").string() +
                    "' timeout 60 dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock "
                    "--components=secrets >/dev/null 2>&1; exec \"" + self +
                    "\" --gtest_filter=SecretService.InsideAKeyringSession' >'" + (dir / "out").string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  std::string out = test::read_file(dir / "out");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
}  // namespace kvd::store
