#include "ipc/protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "support/files.h"

namespace kvd {
namespace {

using test::TempDir;

TEST(IpcRecords, WritersAreCompactWithEveryKeyInOrder) {
  Request r;
  r.cmd = "add";
  r.url = "https://e.org/ş \"q\"\\\n";
  r.id = 18446744073709551615u;
  EXPECT_EQ(json::write(r),
            "{\"token\":\"\",\"cmd\":\"add\",\"url\":\"https://e.org/ş \\\"q\\\"\\\\\\n\",\"referrer\":\"\","
            "\"filename\":\"\",\"cookies\":\"\",\"user_agent\":\"\",\"id\":18446744073709551615,\"title\":\"\","
            "\"folder\":\"\"}");
  EXPECT_EQ(json::write(Reply{true, "", {}}), "{\"ok\":true,\"error\":\"\"}");
  EXPECT_EQ(json::write(Reply{true, "", json::Value(json::Value::Object{{"id", 7}})}),
            "{\"ok\":true,\"error\":\"\",\"data\":{\"id\":7}}");
  EXPECT_EQ(json::write(Reply{true, "", json::Value(json::Value::Array{})}),
            "{\"ok\":true,\"error\":\"\",\"data\":[]}");  // an empty list is still an answer
  EXPECT_EQ(json::write(Endpoint{4242, "ab", 99}), "{\"port\":4242,\"token\":\"ab\",\"pid\":99}");
}

TEST(IpcRecords, RequestReaderAcceptsAnyOrderArraysAndDefaults) {
  auto r = json::read<Request>(" {\"id\":5,\"cmd\":\"pause\",\"future\":[1,{}],\"token\":\"t\"}\r\n");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->cmd, "pause");
  EXPECT_EQ(r->id, 5u);
  EXPECT_EQ(r->token, "t");
  EXPECT_EQ(r->url, "");

  auto a = json::read<Request>("[\"t\",\"add\",\"http://x/\"]");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->url, "http://x/");
  EXPECT_EQ(a->id, 0u);

  auto e = json::read<Endpoint>("[8080,\"tok\",12]");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (Endpoint{8080, "tok", 12}));
}

TEST(IpcRecords, UnreadableInputsAndTheirTexts) {
  struct Case {
    const char* text;
    const char* fault;
  };
  const Case requests[] = {
      {"{\"cmd\":null}", "invalid type: null, expected a string at line 1 column 11"},
      {"{\"url\":5}", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {"{\"id\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {"{\"id\":1.5}", "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
      {"{\"id\":18446744073709551616}", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 26"},
      {"{\"cmd\":\"a\",\"cmd\":\"b\"}", "duplicate field `cmd` at line 1 column 16"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"7", "invalid type: integer `7`, expected struct Request at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : requests) {
    auto r = json::read<Request>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.fault) << c.text;
  }
  auto no_pid = json::read<Endpoint>("{\"port\":1,\"token\":\"t\"}");
  ASSERT_FALSE(no_pid);
  EXPECT_EQ(no_pid.error().text(), "missing field `pid` at line 1 column 22");
  auto no_ok = json::read<Reply>("{\"error\":\"\"}");
  ASSERT_FALSE(no_ok);
  EXPECT_EQ(no_ok.error().text(), "missing field `ok` at line 1 column 12");
  auto null_data = json::read<Reply>("{\"ok\":false,\"data\":null}");
  ASSERT_TRUE(null_data);
  EXPECT_TRUE(null_data->data.is_null());
}

TEST(IpcToken, SixtyFourFreshLowerCaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto t = make_token();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 64u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(IpcToken, MatchesOnlyTheSameBytes) {
  EXPECT_TRUE(token_matches("abc", "abc"));
  EXPECT_FALSE(token_matches("abc", "abd"));
  EXPECT_FALSE(token_matches("abc", "ab"));
  EXPECT_FALSE(token_matches("abc", "abcd"));
  EXPECT_FALSE(token_matches("abc", ""));
  EXPECT_FALSE(token_matches("abc", "ABC"));
}

TEST(EndpointFile, PrivateCompactAndReplacing) {
  TempDir dir;
  test::write_file(dir / "ipc.json", "old");
  ASSERT_TRUE(write_endpoint_file(dir.path(), Endpoint{1234, "tok", 77}));
  EXPECT_EQ(test::read_file(dir / "ipc.json"), "{\"port\":1234,\"token\":\"tok\",\"pid\":77}");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "ipc.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(EndpointFile, PlantedLinkIsNotFollowed) {
  TempDir dir;
  test::write_file(dir / "victim", "keep me");
  std::filesystem::create_symlink(dir / "victim", dir / "ipc.json.tmp");
  ASSERT_TRUE(write_endpoint_file(dir.path(), Endpoint{1, "t", 2}));
  EXPECT_EQ(test::read_file(dir / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "ipc.json"));
}

TEST(EndpointFile, MissingFolderFails) {
  TempDir dir;
  EXPECT_FALSE(write_endpoint_file(dir / "absent", Endpoint{1, "t", 2}));
}

TEST(OwnLiveProcess, OnlyRunningProcessesOfThisUser) {
  EXPECT_TRUE(is_own_live_process(static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(is_own_live_process(0));
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(is_own_live_process(static_cast<std::uint32_t>(child)));
  if (::geteuid() != 0) {
    EXPECT_FALSE(is_own_live_process(1));  // init belongs to root
  }
}

}  // namespace
}  // namespace kvd
