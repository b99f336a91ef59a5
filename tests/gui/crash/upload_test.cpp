#include "gui/crash/upload.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "gui/crash/report.h"
#include "support/files.h"
#include "support/test_server.h"

namespace kvd::crash {
namespace {

struct Receiver {
  test::TestServer server;
  explicit Receiver(std::function<int(const test::RecordedRequest&)> status = {}) {
    server.set_handler([status](const test::RecordedRequest& r) {
      return test::Reply::with_status(status ? status(r) : 200, "ok");
    });
    setenv("KVD_REPORT_URL", server.url("/kvd/rapor").c_str(), 1);
  }
  ~Receiver() { unsetenv("KVD_REPORT_URL"); }
};

Report approved(const std::filesystem::path& data, std::uint64_t time) {
  Report r = Report::make("panic");
  r.time = time;
  r.message = "m" + std::to_string(time);
  test::write_file(approved_reports_dir(data) / (std::to_string(time) + "_1.json"), serialize(r));
  return r;
}

TEST(CrashUpload, PostsEachReportAndKeepsTheRefusedOne) {
  test::TempDir data;
  std::vector<Report> reports;
  for (std::uint64_t t : {30, 10, 20}) reports.push_back(approved(data.path(), t));
  test::write_file(approved_reports_dir(data.path()) / "broken.json", "{nope");
  Receiver receiver([](const test::RecordedRequest& r) { return r.body.find("\"m30\"") != std::string::npos ? 500 : 201; });

  auto slot = std::make_shared<UploadSlot>();
  int repaints = 0;
  crash_upload_thread(data.path(), DownloadOptions{}, slot, [&] { ++repaints; });
  EXPECT_EQ(slot->take(), UploadOutcome(2, 3));
  EXPECT_EQ(repaints, 1);

  auto requests = receiver.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> bodies;
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/kvd/rapor");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    bodies.push_back(r.body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{serialize(reports[1]), serialize(reports[2]), serialize(reports[0])}))
      << "oldest first, compact, byte for byte";
  auto left = list_reports(approved_reports_dir(data.path()));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].second.time, 30u);
  EXPECT_TRUE(std::filesystem::exists(approved_reports_dir(data.path()) / "broken.json")) << "never sent, never deleted";
}

TEST(CrashUpload, NothingToSendStoresNothing) {
  test::TempDir data;
  Receiver receiver;
  auto slot = std::make_shared<UploadSlot>();
  int repaints = 0;
  crash_upload_thread(data.path(), DownloadOptions{}, slot, [&] { ++repaints; });
  EXPECT_FALSE(slot->has_value());
  EXPECT_EQ(repaints, 0);
  EXPECT_EQ(receiver.server.request_count(), 0u);
}

TEST(CrashUpload, TheNewestTenGoAndTheOlderAreDropped) {
  test::TempDir data;
  for (std::uint64_t t = 1; t <= 12; ++t) approved(data.path(), t);
  Receiver receiver;
  crash_autosend_thread(data.path(), DownloadOptions{});
  auto requests = receiver.server.requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_NE(requests.front().body.find("\"m3\""), std::string::npos);
  EXPECT_NE(requests.back().body.find("\"m12\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(approved_reports_dir(data.path())));
}

TEST(CrashUpload, TwoUploadsAtOnceSendEveryReportOnce) {
  test::TempDir data;
  for (std::uint64_t t = 1; t <= 6; ++t) approved(data.path(), t);
  Receiver receiver;
  auto slot = std::make_shared<UploadSlot>();
  std::thread a([&] { crash_autosend_thread(data.path(), DownloadOptions{}); });
  std::thread b([&] { crash_upload_thread(data.path(), DownloadOptions{}, slot, {}); });
  a.join();
  b.join();
  std::multiset<std::string> bodies;
  for (const auto& r : receiver.server.requests()) bodies.insert(r.body);
  EXPECT_EQ(bodies.size(), 6u);
  EXPECT_EQ(std::set<std::string>(bodies.begin(), bodies.end()).size(), 6u);
}

TEST(CrashUpload, TheEnvironmentNamesOnlyHttpsOrThisMachine) {
  struct Case {
    const char* value;
    bool used;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8123/kvd/rapor", true},
      {"http://localhost/r", true},
      {"https://reports.example/r", true},
      {"http://reports.example/r", false},
      {"\xff", false},
  };
  for (const auto& c : cases) {
    setenv("KVD_REPORT_URL", c.value, 1);
    EXPECT_EQ(report_address(), c.used ? std::string(c.value) : std::string(builtin_report_address())) << c.value;
  }
  unsetenv("KVD_REPORT_URL");
  EXPECT_EQ(report_address(), builtin_report_address());
  EXPECT_TRUE(builtin_report_address().starts_with("https://"));
  EXPECT_TRUE(builtin_report_address().ends_with("/kvd/rapor"));
}

}  // namespace
}  // namespace kvd::crash
