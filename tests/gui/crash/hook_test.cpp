#include "gui/crash/hook.h"

#include <gtest/gtest.h>

#include <map>

#include "gui/crash/report.h"
#include "support/files.h"

namespace kvd::crash {
namespace {

std::string le_bytes(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

TEST(CrashNote, NamesTheSignalTheModuleAndTheOffset) {
  struct Case {
    int signal;
    const char* module;
    unsigned long value;
    std::u16string note;
  };
  const Case cases[] = {
      {11, "/opt/kvd/MarluneDownloadManager", 0x1a2b, u"0x0000000B|MarluneDownloadManager+0x1A2B"},
      {6, "/usr/lib/x86_64-linux-gnu/libc.so.6", 0, u"0x00000006|libc.so.6+0x0"},
      {7, nullptr, 0xdeadbeef, u"0x00000007|?+0xDEADBEEF"},
      {4, "/opt/çalış/mödül", 0x10, u"0x00000004|mödül+0x10"},
      {8, "no-slash", 1, u"0x00000008|no-slash+0x1"},
  };
  for (const auto& c : cases) {
    char16_t units[kNoteUnits];
    std::size_t n = build_crash_note(units, c.signal, c.module, c.value);
    EXPECT_EQ(std::u16string(units, n), c.note);
  }
  // Whatever does not fit is cut.
  std::string long_name = "/" + std::string(600, 'a');
  char16_t units[kNoteUnits];
  EXPECT_EQ(build_crash_note(units, 11, long_name.c_str(), 1), kNoteUnits);
}

TEST(CrashNote, HarvestTurnsNotesIntoReportsAndDeletesThem) {
  test::TempDir data;
  const auto dir = reports_dir(data.path());
  test::write_file(dir / "yerel_1.txt", le_bytes(u"0x0000000B|MarluneDownloadManager+0x1A2B"));
  test::write_file(dir / "yerel_2.txt", le_bytes(u"no bar at all") + "x");  // a final odd byte
  test::write_file(dir / "yerel_3.txt", "");
  test::write_file(dir / "yerel_4.TXT", "kept");
  test::write_file(dir / "other_5.txt", "kept");
  std::filesystem::last_write_time(dir / "yerel_1.txt",
                                   std::filesystem::file_time_type::clock::from_sys(
                                       std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
  harvest_crash_notes(data.path());
  for (auto gone : {"yerel_1.txt", "yerel_2.txt", "yerel_3.txt"}) EXPECT_FALSE(std::filesystem::exists(dir / gone));
  for (auto kept : {"yerel_4.TXT", "other_5.txt"}) EXPECT_TRUE(std::filesystem::exists(dir / kept));

  std::map<std::string, Report> by_message;
  for (auto& [path, r] : list_reports(dir)) by_message[r.message] = r;
  ASSERT_EQ(by_message.size(), 3u);
  const Report& signal = by_message.at("istisna 0x0000000B");
  EXPECT_EQ(signal.kind, "windows");
  EXPECT_EQ(signal.location, "MarluneDownloadManager+0x1A2B");
  EXPECT_EQ(signal.thread, "");
  EXPECT_EQ(signal.time, 1700000000u);
  EXPECT_EQ(by_message.at("istisna no bar at all").location, "?");
  EXPECT_EQ(by_message.at("istisna ").location, "?");
}

TEST(Panic, OneReportPerLocationScrubbedAndCut) {
  test::TempDir data;
  ASSERT_EQ(setenv("USER", "kerem", 1), 0);
  report_panic(data.path(), {R"(kerem: "/home/kerem/a b.zip" at https://h.example/f)", "src\\gui\\a.cpp", 7});
  report_panic(data.path(), {"again", "src\\gui\\a.cpp", 7});
  report_panic(data.path(), {std::string(2100, 'y'), "src/gui/a.cpp", 8});
  report_panic(data.path(), {"", "?", 0});
  auto listed = list_reports(reports_dir(data.path()));
  ASSERT_EQ(listed.size(), 3u);
  std::map<std::string, Report> by_location;
  for (auto& [path, r] : listed) by_location[r.location] = r;
  EXPECT_EQ(by_location.at("src/gui/a.cpp:7").message, R"(<kullanici>: "<yol>" at <adres>)");
  EXPECT_EQ(by_location.at("src/gui/a.cpp:7").kind, "panic");
  EXPECT_EQ(by_location.at("src/gui/a.cpp:8").message, std::string(2000, 'y'));
  EXPECT_EQ(by_location.at("?").message, "");
}

}  // namespace
}  // namespace kvd::crash
