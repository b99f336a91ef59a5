/*
 * Runs the update check end to end against an nginx-backed release server and judges it by the
 * status it ends in, the files it stages and the requests the server counted. Tests publish a
 * signed manifest with its files, call the check on a list of manifest addresses, then read the
 * shared status slot: Ready with a staging folder, Latest, or Failed with a text. Publishing has
 * to come before the run, and tampering after the publishing, since signatures and digests are
 * computed from what was published. The choice of addresses is tested on its own, without a
 * server.
 */
#include "gui/update/check.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "base/version.h"
#include "gui/i18n/i18n.h"
#include "gui/store/settings.h"
#include "gui/update/release_fixture.h"

namespace kvd::update {
namespace {

using kvd::test::SigningKey;
using test::Release;
using test::ReleaseServer;

// Googletest builds a new fixture for each test, so server, data folder, slot and repaint count
// start afresh there, but they carry over between several runs inside one test.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the tests may use server.key
    // without checking it again.
    if (!server.key) GTEST_SKIP() << "the build was given a product key: nothing here can sign for it";
    set_language("en");
  }
  // Runs the check on the calling thread, so the status copied at the end is the final one. The
  // zero start delay and the 5 ms poll only keep the tests fast.
  UpdateStatus run(std::vector<std::string> candidates, std::shared_ptr<std::atomic<bool>> jobs = nullptr) {
    UpdateJob job;
    job.status = slot;
    job.repaint = [this] { repaints.fetch_add(1); };
    job.jobs_running = std::move(jobs);
    job.candidates = std::move(candidates);
    job.data_folder = data.path();
    job.start_delay = std::chrono::milliseconds(0);
    job.busy_poll = std::chrono::milliseconds(5);
    run_update_check(job);
    return slot->copy();
  }
  std::filesystem::path staged(const std::string& version, const std::string& name) const {
    return staging_folder(data.path(), version) / name;
  }

  ReleaseServer server;
  kvd::test::TempDir data{"kvd-update-data"};
  // Shared between the job and the test: the check writes its status here and the test reads it
  // back.
  std::shared_ptr<StatusSlot> slot = std::make_shared<StatusSlot>();
  std::atomic<int> repaints{0};
  Release release{"99.0.0", "notes", {{"MarluneDownloadManager", "window program v99"}, {"kvd", "console v99"}}};
};

TEST_F(UpdateCheck, NewerSignedReleaseIsStagedAndVerified) {
  Manifest m = server.publish(release);
  auto s = run({server.manifest_url()});
  ASSERT_TRUE(std::holds_alternative<state::Ready>(s)) << s.index();
  const auto& ready = std::get<state::Ready>(s);
  // Compares the manifest parsed from the server with the one that was published, so a field lost
  // in writing or parsing fails here.
  EXPECT_EQ(ready.manifest, m);
  EXPECT_EQ(ready.staging, staging_folder(data.path(), "99.0.0"));
  for (const auto& [name, content] : release.files) EXPECT_EQ(kvd::test::read_file(staged("99.0.0", name)), content);
  // Checking, a Downloading per file, Ready: each one drawn.
  EXPECT_EQ(repaints.load(), 3);
  EXPECT_FALSE(std::filesystem::exists(path_with_suffix(staged("99.0.0", "kvd"), ".part")));
}

// Each case breaks one thing in an otherwise acceptable release, or offers one that is not newer,
// and the data folder must stay without a staging root.
TEST_F(UpdateCheck, RefusedManifestsStageNothing) {
  const SigningKey other = SigningKey::generate();
  struct Case {
    std::string what;
    // Called inside the loop, not while the table is built, so each case sets up the server just
    // before its own run.
    std::function<void()> publish;
    std::string url;
    std::string expect;  // Failed text start; empty: Latest
  } cases[] = {
      {"signed with another key", [&] { server.publish(release, "guncelleme.json", "files", &other); },
       server.manifest_url(), "bildirim imzasi gecersiz"},
      {"signature of another text",
       [&] {
         // The signature put in place comes from the right key but covers other bytes, so a check
         // that only recognised the key would let it pass.
         server.publish(release);
         kvd::test::write_file(server.nginx.root() / "kvd/guncelleme.json.sig", server.key->sign_hex("{}"));
       },
       server.manifest_url(), "bildirim imzasi gecersiz"},
      {"manifest changed after signing",
       [&] {
         server.publish(release);
         auto p = server.nginx.root() / "kvd/guncelleme.json";
         // A trailing space leaves the JSON meaning the same, which shows that the signature
         // covers the exact bytes and not the parsed content.
         kvd::test::write_file(p, kvd::test::read_file(p) + " ");
       },
       server.manifest_url(), "bildirim imzasi gecersiz"},
      {"no signature",
       [&] {
         server.publish(release);
         std::filesystem::remove(server.nginx.root() / "kvd/guncelleme.json.sig");
       },
       server.manifest_url(), "bildirim imzasi alinamadi"},
      {"replayed older version", [&] { server.publish(Release{"0.0.9", "", release.files}); }, server.manifest_url(), ""},
      {"the running version", [&] { server.publish(Release{VERSION, "", release.files}); }, server.manifest_url(), ""},
      {"a path out of the program folder",
       [&] { server.publish(Release{"99.0.0", "", {{"../kvd", "x"}}}, "guncelleme.json", "files/sub"); },
       server.manifest_url(),
       "bildirim dosyasinda gecersiz kayit"},
      {"another file of the folder",
       [&] { server.publish(Release{"99.0.0", "", {{"kvd", "x"}, {"settings.json", "{}"}}}); },
       server.manifest_url(), "bildirim dosyasinda gecersiz kayit"},
      {"a Windows name", [&] { server.publish(Release{"99.0.0", "", {{"kvd.exe", "x"}}}); }, server.manifest_url(),
       "bildirim dosyasinda gecersiz kayit"},
      {"signed but not a manifest", [&] { server.publish_text("[1,2]"); }, server.manifest_url(),
       "bildirim dosyasi bozuk: "},
      {"plain http elsewhere", [] {}, "http://example.invalid/kvd/guncelleme.json", "guncelleme adresi https olmali"},
      {"no manifest there", [] {}, server.manifest_url("yok.json"), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the manifest and signature of the case before. Without this, a case that publishes
    // nothing would find the previous ones still served.
    std::filesystem::remove_all(server.nginx.root() / "kvd");
    c.publish();
    auto s = run({c.url});
    // This case has an empty expect, which would otherwise mean Latest, so it is picked out by its
    // name and must fail with the HTTP status in its text.
    if (c.what == "no manifest there") {
      ASSERT_TRUE(std::holds_alternative<state::Failed>(s));
      EXPECT_NE(std::get<state::Failed>(s).text.find("404"), std::string::npos) << std::get<state::Failed>(s).text;
    } else if (c.expect.empty()) {
      EXPECT_TRUE(std::holds_alternative<state::Latest>(s)) << s.index();
    } else {
      ASSERT_TRUE(std::holds_alternative<state::Failed>(s)) << s.index();
      // Only the start is compared, because some texts go on with details, as the one ending in a
      // colon does.
      EXPECT_TRUE(std::get<state::Failed>(s).text.starts_with(c.expect)) << std::get<state::Failed>(s).text;
    }
    EXPECT_FALSE(std::filesystem::exists(data / "guncelleme"));
  }
  // Nothing of any release was even asked for.
  EXPECT_EQ(server.gets("/files/kvd"), 0u);
}

TEST_F(UpdateCheck, FileFailingItsDigestIsRemovedAndEarlierOnesStay) {
  // The digests are taken from the release before the served console is changed below. The
  // manifest and its signature therefore stay valid, and only the downloaded file disagrees with
  // them.
  Manifest m = server.manifest_of(release, "files");
  for (const auto& [name, content] : release.files) kvd::test::write_file(server.nginx.root() / "files" / name, content);
  kvd::test::write_file(server.nginx.root() / "files/kvd", "console v99, changed on the server");
  server.publish_text(json::write(m));
  auto s = run({server.manifest_url()});
  ASSERT_TRUE(std::holds_alternative<state::Failed>(s));
  EXPECT_EQ(std::get<state::Failed>(s).text, "kvd: " + tr("upd.sha_failed"));
  const auto kvd = staged("99.0.0", "kvd");
  EXPECT_FALSE(std::filesystem::exists(kvd));
  EXPECT_FALSE(std::filesystem::exists(path_with_suffix(kvd, ".part")));
  EXPECT_FALSE(std::filesystem::exists(path_with_suffix(kvd, ".part.kvd")));
  // The window program matched its digest, so it stays staged although the run as a whole failed,
  // and a later run can reuse it.
  EXPECT_EQ(kvd::test::read_file(staged("99.0.0", "MarluneDownloadManager")), "window program v99");
}

TEST_F(UpdateCheck, AgainAfterAnInterruptedStagingFetchesOnlyWhatIsMissingOrChanged) {
  release.files["kvd-kopru"] = "bridge v99";
  server.publish(release);
  ASSERT_TRUE(std::holds_alternative<state::Ready>(run({server.manifest_url()})));
  std::filesystem::remove(staged("99.0.0", "kvd"));
  // The name is there but the content is wrong: a check that only looked for the file's existence
  // would keep it.
  kvd::test::write_file(staged("99.0.0", "kvd-kopru"), "half");
  // Request counts after the first full run are the baseline. A file may take more than one GET,
  // so the second run is compared with twice the baseline instead of with a fixed number.
  const std::size_t window = server.gets("/files/MarluneDownloadManager");
  const std::size_t console = server.gets("/files/kvd");
  const std::size_t bridge = server.gets("/files/kvd-kopru");
  // With a baseline of zero, the doubled count below would hold without any download.
  ASSERT_GT(console, 0u);
  ASSERT_TRUE(std::holds_alternative<state::Ready>(run({server.manifest_url()})));
  EXPECT_EQ(server.gets("/files/MarluneDownloadManager"), window);
  EXPECT_EQ(server.gets("/files/kvd"), 2 * console);
  EXPECT_EQ(server.gets("/files/kvd-kopru"), 2 * bridge);
  EXPECT_EQ(kvd::test::read_file(staged("99.0.0", "kvd-kopru")), "bridge v99");
}

TEST_F(UpdateCheck, CandidatesTheNewestValidOneWinsAndTheFirstOnATie) {
  // The two releases differ in their notes and file folders but share version and contents, so the
  // notes tell which candidate won.
  Manifest stable = server.publish(Release{"99.0.0", "stable", release.files}, "guncelleme.json", "s");
  Manifest beta = server.publish(Release{"99.0.0", "beta", release.files}, "beta.json", "b");
  auto s = run({server.manifest_url(), server.manifest_url("beta.json")});
  ASSERT_TRUE(std::holds_alternative<state::Ready>(s));
  EXPECT_EQ(std::get<state::Ready>(s).manifest.notes, "stable");

  // 99.0.1-beta ranks above 99.0.0 even as a pre-release, so the second address now wins over the
  // first.
  server.publish(Release{"99.0.1-beta", "beta", release.files}, "beta.json", "b");
  s = run({server.manifest_url(), server.manifest_url("beta.json")});
  ASSERT_TRUE(std::holds_alternative<state::Ready>(s));
  EXPECT_EQ(std::get<state::Ready>(s).manifest.notes, "beta");

  // A stable manifest that fails and a valid beta one that is not newer: Latest, not Failed.
  kvd::test::write_file(server.nginx.root() / "kvd/guncelleme.json.sig", std::string(128, '0'));
  server.publish(Release{"0.0.1", "beta", release.files}, "beta.json", "b");
  EXPECT_TRUE(std::holds_alternative<state::Latest>(run({server.manifest_url(), server.manifest_url("beta.json")})));
  // Both fail: the first one's error.
  std::filesystem::remove(server.nginx.root() / "kvd/beta.json.sig");
  s = run({server.manifest_url(), server.manifest_url("beta.json")});
  ASSERT_TRUE(std::holds_alternative<state::Failed>(s));
  // The beta address now fails for a missing signature, which has a different text (bildirim
  // imzasi alinamadi), so this one can only come from the first candidate.
  EXPECT_EQ(std::get<state::Failed>(s).text, "bildirim imzasi gecersiz");
  (void)stable;
  (void)beta;
}

// The beta address is added only when beta is on and the configured address equals the built-in
// one exactly. A single trailing space already makes it a custom address, which is then used alone
// and unchanged.
TEST(UpdateCandidates, BetaOnlyBesideTheBuiltInStableAddress) {
  const std::string stable(store::kDefaultUpdateUrl);
  EXPECT_EQ(candidate_addresses(stable, false), std::vector<std::string>{stable});
  EXPECT_EQ(candidate_addresses(stable, true), (std::vector<std::string>{stable, std::string(store::kBetaUpdateUrl)}));
  EXPECT_EQ(candidate_addresses(stable + " ", true), std::vector<std::string>{stable + " "});
  EXPECT_EQ(candidate_addresses("https://other/kvd/guncelleme.json", true),
            std::vector<std::string>{"https://other/kvd/guncelleme.json"});
}

// The jobs flag starts as true and is cleared only by the repaint that sees Downloading. The check
// must therefore publish that status before it waits for the downloads; if it waited first, the
// join below would never return.
TEST_F(UpdateCheck, AutomaticCheckRunsAtBackgroundPriorityAndWaitsForRunningDownloads) {
  server.publish(release);
  auto jobs = std::make_shared<std::atomic<bool>>(true);
  // Outside the range of nice values (-20 to 19), so a repaint that never came cannot pass for a
  // real priority.
  std::atomic<int> nice_seen{-100};
  UpdateJob job;
  job.status = slot;
  // The repaint comes from the check thread itself; once it stages, downloads end.
  job.repaint = [&] {
    // On Linux the nice value belongs to the thread, so asking with gettid() reads that of the
    // thread drawing the repaint, not of the whole process.
    nice_seen.store(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
    if (std::holds_alternative<state::Downloading>(slot->copy())) jobs->store(false);
  };
  job.jobs_running = jobs;
  job.candidates = {server.manifest_url()};
  job.data_folder = data.path();
  job.start_delay = std::chrono::milliseconds(0);
  job.busy_poll = std::chrono::milliseconds(5);
  const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  // A thread of its own takes the lowered priority with it when it ends; an unprivileged thread
  // usually cannot raise its own again. Joining here also keeps the locals captured by reference
  // in the repaint alive for the whole run.
  std::thread([job] { run_update_check(job); }).join();
  EXPECT_TRUE(std::holds_alternative<state::Ready>(slot->copy()));
  // The check lowers priority to nice 10 but never raises it: started at 0 it shows 10, while a
  // test run already at 15 stays at 15.
  EXPECT_EQ(nice_seen.load(), std::max(before, 10));
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);  // only that thread
}

}  // namespace
}  // namespace kvd::update
