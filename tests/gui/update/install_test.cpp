#include "gui/update/install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "base/files.h"
#include "base/program.h"
#include "gui/update/release_fixture.h"
#include "gui/winsys/process.h"
#include "support/process.h"

namespace kvd::update {
namespace {

namespace fs = std::filesystem;
using kvd::test::read_file;
using kvd::test::sha256_hex;
using kvd::test::write_file;

std::optional<std::string> real_start(const std::vector<std::string>& argv) {
  if (auto started = winsys::spawn_detached(argv); !started) return started.error().message();
  return std::nullopt;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Every name in the folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool holds_temporary_files(const fs::path& folder) {
  for (const auto& name : names_in(folder))
    if (is_atomic_temporary_name(name)) return true;
  return false;
}

// A program folder with the old programs and other files of the user, and a
// staged release.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program);
    write_file(program / "MarluneDownloadManager", "old window program");
    ::chmod((program / "MarluneDownloadManager").c_str(), 0755);
    write_file(program / "kvd", "old console");
    ::chmod((program / "kvd").c_str(), 0750);
    write_file(program / "notes.txt", "the user's");
  }
  // Stages the files (0644, as downloads are written) and lists them in this order.
  UpdateInstall stage(const std::vector<std::pair<std::string, std::string>>& files) {
    UpdateInstall in{{"99.0.0", "", "", {}}, staging};
    for (const auto& [name, content] : files) {
      write_file(staging / name, content);
      ::chmod((staging / name).c_str(), 0644);
      in.manifest.files.push_back({name, "https://h/" + name, sha256_hex(content)});
    }
    return in;
  }
  InstallPlace place() const { return {program, program / "MarluneDownloadManager", 4242, data}; }
  void expect_untouched() const {
    EXPECT_EQ(read_file(program / "MarluneDownloadManager"), "old window program");
    EXPECT_EQ(read_file(program / "kvd"), "old console");
    EXPECT_FALSE(fs::exists(program / "kvd-kopru"));
    EXPECT_EQ(read_file(program / "notes.txt"), "the user's");
    EXPECT_EQ(mode_of(program / "kvd"), 0750u);
    EXPECT_FALSE(holds_temporary_files(program));
    EXPECT_FALSE(fs::exists(install_mark_path(data)));
  }

  kvd::test::TempDir dir{"kvd-install"};
  fs::path program = dir / "bin";
  fs::path data = dir / "data";
  fs::path staging = data / "guncelleme/99_0_0";
};

TEST_F(Install, ReplacesWithBackupsKeepsModesAndRestartsWithTheOldPid) {
  auto in = stage({{"kvd", "new console"}, {"kvd-kopru", "new bridge"},
                   {"MarluneDownloadManager", test::recording_program("v99")}});
  in.manifest.files[0].sha256 = sha256_hex("new console");
  for (char& c : in.manifest.files[0].sha256) c = static_cast<char>(std::toupper(c));  // either case
  ASSERT_TRUE(install_update(in, place(), real_start));
  EXPECT_EQ(test::wait_for_file(program / "argv.txt"), "--guncellendi\n4242\n");
  EXPECT_EQ(read_file(program / "kvd"), "new console");
  EXPECT_EQ(read_file(program / "kvd.eski"), "old console");
  EXPECT_EQ(read_file(program / "MarluneDownloadManager.eski"), "old window program");
  EXPECT_EQ(read_file(program / "kvd-kopru"), "new bridge");
  EXPECT_FALSE(fs::exists(program / "kvd-kopru.eski"));  // it was new
  EXPECT_EQ(mode_of(program / "kvd"), 0750u);
  EXPECT_EQ(mode_of(program / "MarluneDownloadManager"), 0755u);
  EXPECT_EQ(mode_of(program / "kvd-kopru"), 0755u);
  EXPECT_EQ(read_file(staging / "kvd"), "new console");  // the staged copy stays
  EXPECT_FALSE(holds_temporary_files(program));
  // Until the new program's start takes it away.
  EXPECT_TRUE(fs::exists(install_mark_path(data)));
}

TEST_F(Install, OneFileFailingItsDigestUndoesTheOthers) {
  auto in = stage({{"kvd-kopru", "new bridge"}, {"kvd", "new console"}, {"MarluneDownloadManager", "new window"}});
  write_file(staging / "MarluneDownloadManager", "changed after staging");
  bool started = false;
  auto r = install_update(in, place(), [&](const std::vector<std::string>&) {
    started = true;
    return std::optional<std::string>();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MarluneDownloadManager: dogrulama tutmadi");
  EXPECT_FALSE(started);
  expect_untouched();
  EXPECT_FALSE(fs::exists(program / "kvd.eski"));

  fs::remove(staging / "MarluneDownloadManager");
  r = install_update(in, place(), real_start);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MarluneDownloadManager: dogrulama tutmadi");
  expect_untouched();
}

TEST_F(Install, NoNewProgramRunningMeansNoUpdate) {
  auto in = stage({{"kvd", "new console"}, {"MarluneDownloadManager", test::recording_program("v99")}});
  InstallPlace gone = place();
  gone.program_file = program / "MarluneDownloadManager-moved";
  auto r = install_update(in, gone, real_start);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("yeniden baslatilamadi: ")) << r.error();
  expect_untouched();
  EXPECT_FALSE(fs::exists(program / "argv.txt"));

  EXPECT_EQ(install_update(in, InstallPlace{}, real_start).error(), "program klasoru bulunamadi");
  expect_untouched();
}

TEST_F(Install, ABackupThatCannotBeMadeUndoesTheFilesBefore) {
  auto in = stage({{"kvd", "new console"}, {"kvd-kopru", "new bridge"}});
  write_file(program / "kvd-kopru", "old bridge");
  // A folder holding the backup's name: the old bridge cannot move there.
  fs::create_directories(program / "kvd-kopru.eski" / "x");
  auto r = install_update(in, place(), real_start);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("kvd-kopru: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with("(os error 17)")) << r.error();  // nothing left unrestored
  EXPECT_EQ(read_file(program / "kvd"), "old console");
  EXPECT_EQ(read_file(program / "kvd-kopru"), "old bridge");
  EXPECT_FALSE(fs::exists(program / "kvd.eski"));
  EXPECT_FALSE(holds_temporary_files(program));
  EXPECT_FALSE(fs::exists(install_mark_path(data)));
}


// Programs of up to a MiB, so that a kill may land inside a copy; each prints its
// tag when run.
std::string program_text(std::string_view tag, std::size_t size) {
  std::string text = "#!/bin/sh\necho " + std::string(tag) + "\nexit 0\n";
  while (text.size() < size) text += "# " + std::string(78, static_cast<char>('a' + text.size() % 26)) + "\n";
  return text;
}

// An install killed in a child process, then the next start of the program: the
// folder must hold the old set or the new one, whole, and the program must run.
class KilledInstall : public ::testing::Test {
 protected:
  using Set = std::map<std::string, std::string>;
  const Set old_set{{"MarluneDownloadManager", program_text("old-window", 1 << 20)},
                    {"kvd", program_text("old-console", 512 << 10)},
                    {"kvd-kopru", program_text("old-bridge", 256 << 10)}};
  const Set new_set{{"MarluneDownloadManager", program_text("new-window", 1 << 20) + "# grown\n"},
                    {"kvd", program_text("new-console", 512 << 10)},
                    {"kvd-kopru", program_text("new-bridge", 256 << 10)}};

  // The old programs in place, the new ones staged, nothing else left of a try before.
  UpdateInstall reset() {
    std::error_code ignored;
    fs::remove_all(program, ignored);
    fs::remove_all(data, ignored);
    for (const auto& [name, content] : old_set) {
      write_file(program / name, content);
      ::chmod((program / name).c_str(), 0755);
    }
    UpdateInstall in{{"99.0.0", "", "", {}}, data / "guncelleme/99_0_0"};
    for (const auto& [name, content] : new_set) {
      write_file(in.staging / name, content);
      in.manifest.files.push_back({name, "https://h/" + name, sha256_hex(content)});
    }
    return in;
  }

  struct Kill {
    std::optional<std::chrono::microseconds> after;  // the child is killed that long after it began
    int at_step = 0;                                 // it kills itself after this step (1 the first), 0 never
    bool start_fails = false;                        // the new program does not start: the install undoes itself
  };
  // Runs the install in a child; the new program's start is only recorded. True when
  // the child was killed before it ended.
  bool install_in_child(const UpdateInstall& in, const Kill& kill) {
    const pid_t pid = ::fork();
    if (pid < 0) ADD_FAILURE() << "fork";
    if (pid == 0) {
      int steps = 0;
      auto done = install_update(
          in, {program, program / "MarluneDownloadManager", 4242, data},
          [&](const std::vector<std::string>&) {
            if (kill.start_fails) return std::optional<std::string>("no such program");
            write_file(program / "started", "");
            return std::optional<std::string>();
          },
          [&] {
            if (++steps == kill.at_step) ::raise(SIGKILL);
          });
      ::_exit(done || kill.start_fails ? 0 : 1);
    }
    if (kill.after) {
      std::this_thread::sleep_for(*kill.after);  // the random moment of the kill, not a wait for something
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) ADD_FAILURE() << "waitpid";
    if (WIFSIGNALED(status)) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return false;
  }

  // The next start, a program younger than what the child wrote: with "--guncellendi"
  // when the child got as far as starting it.
  bool next_start() {
    const bool updated = fs::exists(program / "started");
    clean_update_leftovers(program, data, updated, std::chrono::system_clock::now());
    return updated;
  }

  void expect_whole_set_that_runs(bool updated) {
    Set now;
    for (const auto& [name, content] : old_set) now[name] = fs::exists(program / name) ? read_file(program / name) : "";
    const bool is_old = now == old_set, is_new = now == new_set;
    EXPECT_TRUE(is_old || is_new) << "a mix or a cut program: " << [&] {
      std::string sizes;
      for (const auto& [name, content] : now) sizes += name + "=" + std::to_string(content.size()) + " ";
      return sizes;
    }();
    EXPECT_TRUE(is_new || !updated) << "the new program started, and the old ones are back";
    const fs::path out = dir / "ran.txt";
    fs::remove(out);
    EXPECT_EQ(kvd::test::run_program({(program / "MarluneDownloadManager").string()}, out), 0);
    EXPECT_EQ(read_file(out), is_new ? "new-window\n" : "old-window\n");
    EXPECT_FALSE(holds_temporary_files(program));
    EXPECT_FALSE(fs::exists(install_mark_path(data)));
    // A backup stays only for a new set the new program has not started with, and
    // then it is the old program whole.
    for (const auto& [name, content] : old_set) {
      const fs::path backup = program / (name + ".eski");
      if (is_old || updated) {
        EXPECT_FALSE(fs::exists(backup)) << backup;
      } else if (fs::exists(backup)) {
        EXPECT_EQ(read_file(backup), content) << backup;
      }
    }
  }

  // Each try flushes its files a dozen times: in memory where the machine has it, as
  // a kill loses nothing a flush would have kept.
  kvd::test::TempDir dir{"kvd-killed-install", fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
  fs::path program = dir / "bin";
  fs::path data = dir / "data";
};

TEST_F(KilledInstall, AKillAfterAnyStepLeavesTheOldOrTheNewSetAndItRuns) {
  int steps = 0;  // of an install that ends well
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed after step " + std::to_string(step));
    const bool killed = install_in_child(reset(), {std::nullopt, step, false});
    expect_whole_set_that_runs(next_start());
    if (HasFailure()) return;
    if (!killed) break;  // past the last step: the install ended by itself
    steps = step;
  }
  // The same steps, then those of the undo after the new program did not start.
  for (int step = steps + 1;; ++step) {
    SCOPED_TRACE("the start failed, killed after step " + std::to_string(step));
    const bool killed = install_in_child(reset(), {std::nullopt, step, true});
    expect_whole_set_that_runs(next_start());
    if (HasFailure() || !killed) break;
  }
}

// The next start may die too: settling again from wherever it stopped still ends whole.
TEST_F(KilledInstall, AStartKilledWhileItSettlesIsSettledByTheNextOne) {
  // Killed with the first program renamed into place (finished by the next start),
  // and while undoing after the new program did not start (undone by it).
  for (const Kill& install_kill : {Kill{std::nullopt, 6, false}, Kill{std::nullopt, 13, true}}) {
    for (int settle_step = 1;; ++settle_step) {
      SCOPED_TRACE("install killed after step " + std::to_string(install_kill.at_step) + ", its settling after step " +
                   std::to_string(settle_step));
      ASSERT_TRUE(install_in_child(reset(), install_kill));
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int steps = 0;
        (void)settle_interrupted_install(data, [&] {
          if (++steps == settle_step) ::raise(SIGKILL);
        });
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      expect_whole_set_that_runs(next_start());
      if (HasFailure() || !WIFSIGNALED(status)) break;
    }
  }
}

TEST_F(KilledInstall, AKillAtARandomMomentLeavesTheOldOrTheNewSetAndItRuns) {
  // How long a whole install takes here: the kills fall within it, and a little after.
  auto began = std::chrono::steady_clock::now();
  install_in_child(reset(), {});
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  expect_whole_set_that_runs(next_start());

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole install " + std::to_string(whole.count()) + " us");
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, whole.count() * 11 / 10);
  for (int i = 0; i < 20; ++i) {
    const std::chrono::microseconds at(moment(random));
    SCOPED_TRACE("killed after " + std::to_string(at.count()) + " us");
    install_in_child(reset(), {at, 0, false});
    expect_whole_set_that_runs(next_start());
    if (HasFailure()) return;  // the first broken try says it all
  }
}

// A mark the next start can neither finish nor undo stays, with the backups, and
// no other install goes over it; one this program did not write is put aside.
TEST_F(KilledInstall, AnInstallThatCannotBeSettledHoldsUpTheNext) {
  const UpdateInstall in = reset();
  ASSERT_TRUE(install_in_child(in, {std::nullopt, 4, false}));  // the new programs beside, the mark written
  ASSERT_TRUE(fs::exists(install_mark_path(data)));
  // The user replaced the window program meanwhile and a cleaner took the temporary files.
  for (const auto& name : names_in(program))
    if (is_atomic_temporary_name(name)) fs::remove(program / name);
  fs::remove(program / "MarluneDownloadManager");
  write_file(program / "MarluneDownloadManager", "the user's own");
  EXPECT_EQ(settle_interrupted_install(data), Interrupted::Unsettled);
  EXPECT_TRUE(fs::exists(install_mark_path(data)));
  auto r = install_update(in, {program, program / "MarluneDownloadManager", 4242, data},
                          [](const std::vector<std::string>&) { return std::optional<std::string>(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "onceki kurulum tamamlanamadi");
  EXPECT_EQ(read_file(program / "MarluneDownloadManager"), "the user's own");
  EXPECT_EQ(read_file(program / "kvd"), old_set.at("kvd"));

  write_file(install_mark_path(data), "{\"folder\":\"/\",\"phase\":\"undo\",\"files\":[{\"name\":\"etc\"}]}");
  EXPECT_EQ(settle_interrupted_install(data), Interrupted::Unsettled);
  EXPECT_FALSE(fs::exists(install_mark_path(data)));
  EXPECT_EQ(settle_interrupted_install(data), Interrupted::None);
}

// Each program as an install may have left it.
TEST(UpdateRollback, ReportsWhatCouldNotBeRestoredAndRestoresTheRest) {
  kvd::test::TempDir dir{"kvd-rollback"};
  auto replacement = [&](const std::string& name, bool had_old) {
    Replacement r{dir / name, dir / (".kvd-" + std::string(12, name[0]) + ".tmp"), {}, std::nullopt};
    write_file(r.temporary, "new " + name);
    r.new_file = file_id(r.temporary).value();
    if (had_old) {
      write_file(r.target, "old " + name);
      r.old_file = file_id(r.target).value();
    }
    return r;
  };
  // a: replaced, its old program kept as the backup.
  const Replacement a = replacement("a", true);
  fs::rename(a.target, a.backup());
  fs::rename(a.temporary, a.target);
  // b: new here and in place.
  const Replacement b = replacement("b", false);
  fs::rename(b.temporary, b.target);
  // c: its backup cannot go back: a folder with something in it stands at its name.
  const Replacement c = replacement("c", true);
  fs::rename(c.target, c.backup());
  fs::remove(c.temporary);
  fs::create_directories(c.target / "inside");
  // d: the backup made as a second name, the new program still beside it.
  const Replacement d = replacement("d", true);
  fs::create_hard_link(d.target, d.backup());
  // e: new here, not yet renamed into place.
  const Replacement e = replacement("e", false);

  const std::vector<Replacement> done{a, b, c, d, e};
  std::string report = rollback_update(done);
  EXPECT_TRUE(report.starts_with("; geri alinamayanlar (yedekler .eski olarak duruyor): " + (dir / "c").string() + " ("))
      << report;
  EXPECT_EQ(read_file(dir / "a"), "old a");
  EXPECT_EQ(read_file(dir / "c.eski"), "old c");
  EXPECT_EQ(read_file(dir / "d"), "old d");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "c", "c.eski", "d"}));
  EXPECT_EQ(rollback_update(done), report) << "a second undo changes nothing more";
  EXPECT_EQ(rollback_update({}), "");
}

TEST(UpdateLeftovers, TheBackupsGoOnlyWithTheNewProgramsStartAndTheStagingWithThem) {
  kvd::test::TempDir dir{"kvd-leftovers"};
  const fs::path program = dir / "bin";
  const fs::path data = dir / "data";
  const std::vector<std::string> swept = {"MarluneDownloadManager.eski", "kvd.eski", "kvd-kopru.eski"};
  const std::vector<std::string> kept = {"kvd",        "MarluneDownloadManager", "kvd.exe.eski", "other.eski",
                                         "KVD.eski",   "kvd.eski.txt",          "notes.txt"};
  for (const auto& n : swept) write_file(program / n, "x");
  for (const auto& n : kept) write_file(program / n, "x");
  fs::create_directories(program / "kvd-kopru.eski.d");
  write_file(data / "guncelleme/98_0_0/kvd", "old staging");
  write_file(data / "settings.json", "{}");
  // What an install that died before its mark wrote beside the programs.
  write_file(program / ".kvd-0123456789ab.tmp", "half a program");
  kvd::test::make_old(program / ".kvd-0123456789ab.tmp");

  // A start by hand: the backups may still be needed.
  clean_update_leftovers(program, data, false);
  for (const auto& n : swept) EXPECT_TRUE(fs::exists(program / n)) << n;
  EXPECT_TRUE(fs::exists(data / "guncelleme/98_0_0/kvd"));
  EXPECT_FALSE(fs::exists(program / ".kvd-0123456789ab.tmp"));

  clean_update_leftovers(program, data, true);
  for (const auto& n : swept) EXPECT_FALSE(fs::exists(program / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(program / n)) << n;
  EXPECT_TRUE(fs::exists(program / "kvd-kopru.eski.d"));
  EXPECT_FALSE(fs::exists(data / "guncelleme"));
  EXPECT_TRUE(fs::exists(data / "settings.json"));
  clean_update_leftovers(std::nullopt, data, true);  // no program folder: nothing else happens
}

}  // namespace
}  // namespace kvd::update
