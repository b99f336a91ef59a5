#include "gui/crash/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "base/version.h"
#include "support/files.h"

namespace kvd::crash {
namespace {

Report sample(std::uint64_t time, std::string message = "m") {
  Report r;
  r.version = "1.2.3";
  r.git = "abcdef0";
  r.build = "01.02.2026";
  r.os = "Linux 6.1";
  r.lang = "tr";
  r.time = time;
  r.kind = "panic";
  r.thread = "main";
  r.message = std::move(message);
  r.location = "src/a.cpp:12";
  return r;
}

TEST(CrashReport, FormsKeepTheKeysInOrder) {
  const Report r = sample(1700000000);
  EXPECT_EQ(serialize(r),
            R"({"version":"1.2.3","git":"abcdef0","build":"01.02.2026","os":"Linux 6.1","lang":"tr",)"
            R"("time":1700000000,"kind":"panic","thread":"main","message":"m","location":"src/a.cpp:12","note":""})");
  EXPECT_EQ(report_to_pretty_json(r),
            "{\n  \"version\": \"1.2.3\",\n  \"git\": \"abcdef0\",\n  \"build\": \"01.02.2026\",\n"
            "  \"os\": \"Linux 6.1\",\n  \"lang\": \"tr\",\n  \"time\": 1700000000,\n  \"kind\": \"panic\",\n"
            "  \"thread\": \"main\",\n  \"message\": \"m\",\n  \"location\": \"src/a.cpp:12\",\n  \"note\": \"\"\n}");
  EXPECT_EQ(parse_report(serialize(r)), r);
  EXPECT_EQ(parse_report(report_to_pretty_json(r)), r);
}

TEST(CrashReport, ReadingIsLenient) {
  Report only_kind;
  only_kind.kind = "panic";
  EXPECT_EQ(parse_report(R"({"kind":"panic","extra":[1,2]})"), only_kind);
  EXPECT_EQ(parse_report(R"(["1.2.3","abcdef0","01.02.2026","Linux 6.1","tr",1700000000,"panic","main","m","src/a.cpp:12",""])"),
            sample(1700000000));
  EXPECT_FALSE(parse_report("not json"));
  EXPECT_FALSE(parse_report(R"({"kind":"panic"} x)"));
  EXPECT_FALSE(parse_report("{\"kind\":\"\xff\"}"));
}

TEST(CrashReport, NewReportCarriesTheBuildAndThread) {
  Report r = Report::make("windows");
  EXPECT_EQ(r.version, VERSION);
  EXPECT_EQ(r.git.size(), 7u);
  EXPECT_EQ(r.build.size(), 10u);
  EXPECT_EQ(r.build[2], '.');
  EXPECT_EQ(r.kind, "windows");
  EXPECT_EQ(r.thread, "main");
  EXPECT_GT(r.time, 1600000000u);
  EXPECT_TRUE(r.message.empty() && r.location.empty() && r.note.empty());
  std::string other, named;
  std::thread([&] { other = Report::make("panic").thread; }).join();
  std::thread([&] {
    pthread_setname_np(pthread_self(), "kvd-upload");
    named = Report::make("panic").thread;
  }).join();
  EXPECT_EQ(other, "?");
  EXPECT_EQ(named, "kvd-upload");
}

TEST(CrashReport, TwoReportsOfOneSecondKeepDistinctFiles) {
  test::TempDir data;
  write_report(data.path(), sample(42, "first"));
  write_report(data.path(), sample(42, "second"));
  const std::string stem = "42_" + std::to_string(getpid());
  EXPECT_TRUE(std::filesystem::exists(reports_dir(data.path()) / (stem + ".json")));
  EXPECT_TRUE(std::filesystem::exists(reports_dir(data.path()) / (stem + "_2.json")));
  auto listed = list_reports(reports_dir(data.path()));
  ASSERT_EQ(listed.size(), 2u);
  std::set<std::string> messages{listed[0].second.message, listed[1].second.message};
  EXPECT_EQ(messages, (std::set<std::string>{"first", "second"}));
  EXPECT_EQ(test::read_file(listed[0].first), report_to_pretty_json(listed[0].second));
}

TEST(CrashReport, ListingKeepsTheNewestTenReadableOnes) {
  test::TempDir data;
  const auto dir = reports_dir(data.path());
  for (int i = 0; i < 10; ++i) test::write_file(dir / (std::to_string(i) + ".json"), serialize(sample(100 + i)));
  test::write_file(dir / "kind_only.json", R"({"kind":"panic"})");
  test::write_file(dir / "broken.json", "{not json");
  test::write_file(dir / ".json", serialize(sample(5)));
  test::write_file(dir / "other.txt", serialize(sample(6)));
  test::write_file(dir / "onayli" / "a.json", serialize(sample(7)));
  auto listed = list_reports(dir);
  ASSERT_EQ(listed.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(listed[i].second.time, 100u + i);
  EXPECT_FALSE(std::filesystem::exists(dir / "kind_only.json")) << "time 0 sorts first and goes first";
  for (auto kept : {"broken.json", ".json", "other.txt", "onayli/a.json"})
    EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
  EXPECT_TRUE(list_reports(data / "missing").empty());
}

TEST(CrashReport, ApprovingMovesThemWithTheNoteOnTheLast) {
  struct Case {
    std::string note, kept;
  };
  const Case cases[] = {{"  it crashed while adding  ", "it crashed while adding"}, {"   ", ""},
                        {std::string(2100, 'x'), std::string(2000, 'x')}};
  for (const auto& c : cases) {
    test::TempDir data;
    for (int i = 0; i < 3; ++i) write_report(data.path(), sample(10 + i));
    auto pending = list_reports(reports_dir(data.path()));
    ASSERT_EQ(pending.size(), 3u);
    pending[0].second.note = "earlier";
    approve_reports(data.path(), pending, c.note);
    EXPECT_TRUE(list_reports(reports_dir(data.path())).empty());
    auto approved = list_reports(approved_reports_dir(data.path()));
    ASSERT_EQ(approved.size(), 3u);
    EXPECT_EQ(approved[0].second.note, "earlier");
    EXPECT_EQ(approved[1].second.note, "");
    EXPECT_EQ(approved[2].second.note, c.kept);
    EXPECT_EQ(test::read_file(approved[2].first), serialize(approved[2].second));
    EXPECT_EQ(approved[2].first.filename(), pending[2].first.filename());
  }
}

}  // namespace
}  // namespace kvd::crash
