/*
 * Checks how the data folder is chosen and how it is created and vetted. The environment rules run
 * inside this process under EnvScope, which puts the variables back afterwards. The choice made by
 * portable.txt depends on where the program lies and is settled once per process, so those tests
 * start a copy of the host program for each question and read the folder it prints. The last tests
 * look at mode bits and owners of real folders in a temporary directory.
 */
#include "ipc/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "support/files.h"
#include "support/process.h"

namespace kvd {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) environment variables for one test.
class EnvScope {
 public:
  // Changes the whole process's environment, so no other thread should be reading it meanwhile.
  explicit EnvScope(std::map<std::string, std::optional<std::string>> vars) {
    for (auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      // Copied into a string at once, because setenv may invalidate the pointer getenv gave. A
      // variable that was absent is kept as nullopt, so the destructor removes it again.
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      set(k, v);
    }
  }
  ~EnvScope() {
    for (auto& [k, v] : saved_) set(k, v);
  }

 private:
  static void set(const std::string& k, const std::optional<std::string>& v) {
    // An empty value is set, not removed: data_dir treats an empty KVD_DATA_DIR differently from a
    // missing one.
    if (v)
      ::setenv(k.c_str(), v->c_str(), 1);
    else
      ::unsetenv(k.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// For user id 1000 this is /tmp/kvd-1000/MarluneDownloadManager.
const std::string TMP_FALLBACK = "/tmp/kvd-" + std::to_string(::geteuid()) + "/MarluneDownloadManager";

TEST(DataDir, EnvironmentRulesInOrder) {
  struct Case {
    std::optional<std::string> kvd, xdg_data, home, runtime;
    std::string expected;
  };
  // The rows run from the strongest rule to the weakest, and the early ones leave the weaker
  // variables set to show that they lose. An XDG_DATA_HOME that is empty or relative is passed
  // over in favour of HOME.
  const Case cases[] = {
      {"/d/x", "/xdg", "/home/u", "/run/u", "/d/x"},
      {"", "/xdg", "/home/u", "/run/u", ""},  // empty: the current folder
      {"rel/../x ", "/xdg", "/home/u", "/run/u", "rel/../x "},  // taken as it is
      {std::nullopt, "/xdg", "/home/u", "/run/u", "/xdg/MarluneDownloadManager"},
      {std::nullopt, "", "/home/u", "/run/u", "/home/u/.local/share/MarluneDownloadManager"},
      {std::nullopt, "relative", "/home/u", "/run/u", "/home/u/.local/share/MarluneDownloadManager"},
      {std::nullopt, std::nullopt, std::nullopt, "/run/u", "/run/u/MarluneDownloadManager"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, TMP_FALLBACK},
  };
  for (const auto& c : cases) {
    // All four are set or removed for each case, so nothing from the caller's own environment can
    // decide the result.
    EnvScope env({{"KVD_DATA_DIR", c.kvd}, {"XDG_DATA_HOME", c.xdg_data}, {"HOME", c.home},
                  {"XDG_RUNTIME_DIR", c.runtime}});
    EXPECT_EQ(data_dir().string(), c.expected) << c.expected;
  }
}

TEST(DataDir, CreatesNothing) {
  TempDir dir;
  EnvScope env({{"KVD_DATA_DIR", std::nullopt}, {"XDG_DATA_HOME", (dir / "share").string()}});
  EXPECT_EQ(data_dir(), dir / "share" / "MarluneDownloadManager");
  // Looks at the parent, so neither of the two missing levels may have been made.
  EXPECT_FALSE(fs::exists(dir / "share"));
}

TEST(PortableDir, OnlyAFileNamedPortableTxtCounts) {
  TempDir dir;
  fs::create_directories(dir / "a");
  // Empty on purpose: the file's presence counts, not its content. The program beside it never
  // exists, as only its folder matters.
  test::write_file(dir / "a" / "portable.txt", "");
  EXPECT_EQ(portable_dir_for(dir / "a" / "prog"), dir / "a" / "Data");

  fs::create_directories(dir / "b" / "portable.txt");
  EXPECT_EQ(portable_dir_for(dir / "b" / "prog"), std::nullopt);

  fs::create_directories(dir / "c");
  // A link to a regular file counts, and Data is placed beside the link, not beside its target.
  fs::create_symlink(dir / "a" / "portable.txt", dir / "c" / "portable.txt");
  EXPECT_EQ(portable_dir_for(dir / "c" / "prog"), dir / "c" / "Data");

  fs::create_directories(dir / "d");
  // A link that leads nowhere does not count.
  fs::create_symlink(dir / "nowhere", dir / "d" / "portable.txt");
  EXPECT_EQ(portable_dir_for(dir / "d" / "prog"), std::nullopt);

  EXPECT_EQ(portable_dir_for(dir / "e" / "prog"), std::nullopt);
  EXPECT_EQ(portable_dir_for(""), std::nullopt);
}

// The portable test looks beside the running program, so these run a copy of
// the test host from a folder of their own.
class PortableProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    program_ = dir_ / "bin" / "kvd_ipc_host";
    // Each test has its own copy, so a portable.txt put beside it cannot affect the built host or
    // other tests.
    fs::copy_file(KVD_IPC_HOST, program_);
  }

  std::vector<std::string> run(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> vars) {
    // Has to live until the program has run, because the child inherits this environment; it is
    // undone on return.
    EnvScope env(std::move(vars));
    args.insert(args.begin(), program_.string());
    // A new name for each run, so a second run in one test never reads the first one's lines.
    const auto out = dir_ / ("out" + std::to_string(++runs_) + ".txt");
    EXPECT_EQ(test::run_program(args, out), 0);
    std::istringstream lines(test::read_file(out));
    std::vector<std::string> result;
    for (std::string l; std::getline(lines, l);) result.push_back(l);
    return result;
  }

  TempDir dir_;
  fs::path program_;
  int runs_ = 0;
};

TEST_F(PortableProgram, PortableTxtBesideTheProgramGivesItsDataFolder) {
  test::write_file(dir_ / "bin" / "portable.txt", "anything");
  // If portable.txt were missed, the answer would be /xdg/MarluneDownloadManager, so the two
  // outcomes cannot be confused.
  auto lines = run({"data-dir"}, {{"KVD_DATA_DIR", std::nullopt}, {"XDG_DATA_HOME", "/xdg"}});
  EXPECT_EQ(lines, std::vector<std::string>{(dir_ / "bin" / "Data").string()});
}

TEST_F(PortableProgram, KvdDataDirWinsOverPortable) {
  test::write_file(dir_ / "bin" / "portable.txt", "");
  auto lines = run({"data-dir"}, {{"KVD_DATA_DIR", "/chosen"}});
  EXPECT_EQ(lines, std::vector<std::string>{"/chosen"});
}

TEST_F(PortableProgram, AFolderNamedPortableTxtIsNotPortable) {
  fs::create_directories(dir_ / "bin" / "portable.txt");
  auto lines = run({"data-dir"}, {{"KVD_DATA_DIR", std::nullopt}, {"XDG_DATA_HOME", "/xdg"}});
  EXPECT_EQ(lines, std::vector<std::string>{"/xdg/MarluneDownloadManager"});
}

TEST_F(PortableProgram, DecidedOncePerProcess) {
  std::map<std::string, std::optional<std::string>> env{{"KVD_DATA_DIR", std::nullopt}, {"XDG_DATA_HOME", "/xdg"}};
  // The host prints its folder, creates portable.txt beside itself and prints again; the second
  // line must not change. Only the next process sees the file.
  auto first = run({"data-dir", "--make-portable"}, env);
  EXPECT_EQ(first, (std::vector<std::string>{"/xdg/MarluneDownloadManager", "/xdg/MarluneDownloadManager"}));
  auto next_start = run({"data-dir"}, env);
  EXPECT_EQ(next_start, std::vector<std::string>{(dir_ / "bin" / "Data").string()});
}

TEST(PrepareDataDir, CreatesMissingFoldersPrivately) {
  TempDir dir;
  const auto target = dir / "a" / "b" / "c";
  ASSERT_TRUE(prepare_data_dir(target));
  for (const auto& p : {dir / "a", dir / "a" / "b", target}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Each level that had to be created is checked, not just the last. A plain mkdir under the
    // common umask 022 would give 0755.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(prepare_data_dir(target));  // already there
  test::write_file(dir / "file", "");
  // A file stands where the folder should be, and in the next case where its parent should be.
  EXPECT_FALSE(prepare_data_dir(dir / "file"));
  EXPECT_FALSE(prepare_data_dir(dir / "file" / "below"));
}

TEST(PrepareDataDir, SharedFoldersAreRefused) {
  TempDir dir;
  // The modes are set with chmod because the umask would trim those given at creation.
  fs::create_directories(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  EXPECT_FALSE(check_private_dir(dir / "open"));
  fs::create_directories(dir / "group");
  ::chmod((dir / "group").c_str(), 0770);
  EXPECT_FALSE(check_private_dir(dir / "group"));
  fs::create_directories(dir / "mine");
  ::chmod((dir / "mine").c_str(), 0755);
  // Others may read and enter here but not write; both refused folders above let the group write.
  EXPECT_TRUE(check_private_dir(dir / "mine"));
  fs::create_directory_symlink(dir / "mine", dir / "link");
  // The target was accepted just above, so it is the link itself that is refused.
  EXPECT_FALSE(check_private_dir(dir / "link"));
  // Only root can give a folder away, so an ordinary user's run leaves this case out.
  if (::geteuid() == 0) {
    fs::create_directories(dir / "theirs");
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(check_private_dir(dir / "theirs"));
  }
}

}  // namespace
}  // namespace kvd
