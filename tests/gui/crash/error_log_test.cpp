#include "gui/crash/error_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "support/files.h"

namespace kvd::crash {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string line(std::uint64_t t, std::string_view host, std::string_view error) {
  return json::write(HataKaydi{t, std::string(host), std::string(error)}) + "\n";
}

TEST(ErrorLog, HostIsTheServerNameAlone) {
  struct Case {
    std::string address, host;
  };
  const Case cases[] = {
      {"HTTPS://User:Pass@Files.Example.ORG:8443/a/b.zip?x=1#frag", "files.example.org"},
      {"http://[2001:DB8::1]:8080/f", "[2001:db8::1]"},
      {"http://[::1/x", "[::1"},
      {"example.org/path/file", "example.org"},
      {"ftp://a@b@Host/f", "host"},
      {"", ""},
      {"https://" + std::string(200, 'h') + "/", std::string(120, 'h')},
      {"https://ÇALIŞ.example/", "ÇaliŞ.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_log_host(c.address), c.host) << c.address;
}

TEST(ErrorLog, AppendsScrubbedEntriesAndKeepsTheNewestFifty) {
  test::TempDir data;
  log_download_error(data.path(), "https://h.example/a.zip",
                     "cannot write /home/u/Downloads/a.zip: " + repeat("ş", 500), 1700000000);
  auto log = read_error_log(data.path());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].zaman, 1700000000u);
  EXPECT_EQ(log[0].sunucu, "h.example");
  EXPECT_EQ(log[0].hata, "cannot write <yol> " + repeat("ş", 300 - 19)) << "300 characters, not bytes";
  EXPECT_EQ(test::read_file(error_log_path(data.path())),
            R"({"zaman":1700000000,"sunucu":"h.example","hata":")" + log[0].hata + "\"}\n");

  for (std::uint64_t t = 1; t <= 50; ++t) log_download_error(data.path(), "http://h/", "e", t);
  log = read_error_log(data.path());
  ASSERT_EQ(log.size(), 50u);
  EXPECT_EQ(log.front().zaman, 1u);
  EXPECT_EQ(log.back().zaman, 50u);
}

TEST(ErrorLog, ReadsWhatParsesAndTheNextFailureRewritesIt) {
  test::TempDir data;
  std::string text;
  for (int i = 0; i < 60; ++i) text += line(i, "h", "e");
  text += "{\"zaman\":60,\"sunucu\":\"h\"}\n";                          // no hata
  text += "{\"zaman\":61,\"sunucu\":\"h\",\"hata\":\"e\",\"x\":1}\r\n";  // extra key, CR LF
  text += "[62,\"h\",\"e\"]\n";                                       // the array form
  text += "[63,\"h\"]\n";                                             // too short
  text += "{\"zaman\":64,\"zaman\":65,\"sunucu\":\"h\",\"hata\":\"e\"}\n";  // a key twice
  text += "{\"zaman\":\"66\",\"sunucu\":\"h\",\"hata\":\"e\"}\n";           // wrong type
  text += "\n";
  text += json::write(HataKaydi{67, "h", "e"}) + " trailing\n";
  test::write_file(error_log_path(data.path()), text);
  auto log = read_error_log(data.path());
  ASSERT_EQ(log.size(), 62u);
  EXPECT_EQ(log[60].zaman, 61u);
  EXPECT_EQ(log[61].zaman, 62u);

  log_download_error(data.path(), "http://h/", "e", 99);
  log = read_error_log(data.path());
  ASSERT_EQ(log.size(), 50u);
  EXPECT_EQ(log.front().zaman, 13u);
  EXPECT_EQ(log.back().zaman, 99u);
  std::string expected;
  for (const auto& e : log) expected += json::write(e) + "\n";
  EXPECT_EQ(test::read_file(error_log_path(data.path())), expected);
}

TEST(ErrorLog, NotUtf8ReadsAsEmptyAndAMissingFolderIsNotMade) {
  test::TempDir data;
  test::write_file(error_log_path(data.path()), line(1, "h", "e") + "\xff\xfe\n");
  EXPECT_TRUE(read_error_log(data.path()).empty());
  log_download_error(data.path(), "http://h/", "e", 2);
  EXPECT_EQ(test::read_file(error_log_path(data.path())), line(2, "h", "e"));

  log_download_error(data / "missing", "http://h/", "e", 3);
  EXPECT_FALSE(std::filesystem::exists(data / "missing"));
}

TEST(ErrorLog, AWriteThatCannotFinishLeavesTheOldLog) {
  test::TempDir data;
  for (std::uint64_t t = 1; t <= 10; ++t) log_download_error(data.path(), "http://h/", "e", t);
  const std::string before = test::read_file(error_log_path(data.path()));
  {
    // Files may grow to 64 bytes only: the disk is full for the new log.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    log_download_error(data.path(), "http://h/", "e", 11);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_signal);
  }
  EXPECT_EQ(test::read_file(error_log_path(data.path())), before);
  log_download_error(data.path(), "http://h/", "e", 12);
  EXPECT_EQ(read_error_log(data.path()).back().zaman, 12u) << "no leftover blocks the next write";
}

}  // namespace
}  // namespace kvd::crash
