// The program itself on raw bytes: frames in, frames out, and how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <vector>

#include "support/files.h"
#include "support/process.h"


namespace kvd {
namespace {

// The announced length is separate from the message so that a test can make the two disagree. It
// goes out as four bytes, lowest first: 100 becomes 64 00 00 00 in hex.
std::string frame(std::string_view message, std::uint32_t length) {
  std::string f(4, '\0');
  for (int i = 0; i < 4; ++i) f[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return f.append(message);
}
std::string frame(std::string_view message) { return frame(message, static_cast<std::uint32_t>(message.size())); }

struct BridgeRun {
  std::vector<std::string> replies;
  std::string rest;  // bytes that are no whole frame
  // Stays -1 when the program could not be spawned. WIFEXITED is false for -1, so the callers that
  // check it fail there and do not read an exit code out of it.
  int status = -1;
};

// Runs kvd-kopru on `input` with an empty data folder of its own.
BridgeRun run_bridge(const std::string& input, const std::string& settings = {}) {
  test::TempDir dir;
  test::write_file(dir / "in", input);
  if (!settings.empty()) test::write_file(dir / "settings.json", settings);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Input from a regular file ends by itself after the last byte, which is how the program sees
  // its peer leave. Files for the output too mean that no pipe can fill up while nobody reads it.
  posix_spawn_file_actions_addopen(&fa, 0, (dir / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env_text = test::environment_with("KVD_DATA_DIR", dir.path().string());
  // These pointers lead into the strings of env_text, which must therefore stay alive and
  // unchanged until posix_spawn has returned.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A browser that starts a native messaging host passes the address of the calling extension as
  // the first argument; this one plays that part.
  char* argv[] = {const_cast<char*>(KVD_KOPRU), const_cast<char*>("chrome-extension://x/"), nullptr};
  pid_t pid = -1;
  BridgeRun run;
  if (posix_spawn(&pid, KVD_KOPRU, &fa, nullptr, argv, envp.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&fa);
  // The output is read only after the program has ended, so a frame missing from it was never
  // written.
  waitpid(pid, &run.status, 0);
  std::string out = test::read_file(dir / "out");
  EXPECT_EQ(test::read_file(dir / "err"), "");  // the bridge never writes to stderr
  while (out.size() >= 4) {
    std::uint32_t n = 0;
    // The cast to unsigned char comes first: a plain char of 0x80 or more could be negative and
    // would spoil the higher bytes of the length.
    for (int i = 0; i < 4; ++i) n |= std::uint32_t{static_cast<unsigned char>(out[i])} << (8 * i);
    // An announced length with too few bytes behind it ends the split, and those bytes, prefix
    // included, are left for `rest`.
    if (out.size() < 4 + n) break;
    run.replies.push_back(out.substr(4, n));
    out.erase(0, 4 + n);
  }
  run.rest = out;
  return run;
}

// A ping padded with white space to exactly `size` bytes.
std::string padded_ping(std::size_t size) {
  // The JSON text has 15 bytes, so `size` must be at least 15 or the subtraction wraps around.
  // White space after a JSON value is legal, which keeps the padded message a valid ping.
  std::string m = R"({"type":"ping"})";
  m.append(size - m.size(), ' ');
  return m;
}

// All three rules are null because this reply comes from a run without a settings.json.
const std::string PING_REPLY = R"({"ok":true,"rules":{"exts":null,"minMb":null,"skip":null},"version":"0.2.14-zevu"})";
// A frame of length 0 is an empty message, not the end of input: it gets this error and the run
// goes on to look for more.
const std::string EMPTY_REPLY = R"({"error":"gecersiz mesaj: EOF while parsing a value at line 1 column 0","ok":false})";

TEST(BridgeProgram, FramesInAndOut) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> replies;
  };
  const std::string ping = frame(R"({"type":"ping"})");
  // A ping placed behind a special frame shows whether the program still reads on: at 1048576
  // bytes both are answered, at 1048577 neither is. The half length prefix is built with an
  // explicit size because its second byte is zero and would end a C string.
  const Case cases[] = {
      {"nothing", "", {}},
      {"length 0", frame(""), {EMPTY_REPLY}},
      {"byte-order mark", frame("\xEF\xBB\xBF{}"), {R"({"error":"gecersiz mesaj: expected value at line 1 column 1","ok":false})"}},
      {"two frames back to back", frame("[]") + ping,
       {R"({"error":"bilinmeyen mesaj: ","ok":false})", PING_REPLY}},
      {"cut inside the length", ping + std::string("\x05\x00", 2), {PING_REPLY}},
      {"cut inside the message", ping + frame(R"({"type":"ping"})").substr(0, 10), {PING_REPLY}},
      {"length promises more than comes", frame(R"({"type":"ping"})", 100), {}},
      {"exactly the largest message", frame(padded_ping(1u << 20)) + ping, {PING_REPLY, PING_REPLY}},
      {"one byte too long: nothing after it is read", frame(padded_ping((1u << 20) + 1)) + ping, {}},
      {"a length far beyond", frame("", 0xFFFFFFFFu) + ping, {}},
      {"not UTF-8 inside a string", frame("{\"type\":\"\xFF\"}"), {R"({"error":"gecersiz mesaj: invalid unicode code point at line 1 column 11","ok":false})"}},
  };
  // Each of these inputs, the cut and oversized ones included, must end in a normal exit with code
  // 0 and without half a frame on the output.
  for (const auto& c : cases) {
    BridgeRun run = run_bridge(c.input);
    ASSERT_TRUE(WIFEXITED(run.status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << c.name;
    EXPECT_EQ(run.replies, c.replies) << c.name;
    EXPECT_EQ(run.rest, "") << c.name;
  }
}

TEST(BridgeProgram, PingReadsTheSettingsAnewAndEscapesLikeTheExtensionExpects) {
  BridgeRun run = run_bridge(frame(R"({"type":"ping"})"),
                       "{\n  \"capture_exts\": \"ZIP .Mp4\",\n  \"skip_sites\": \"ba\\u0001d \\u00e7ok.org\",\n"
                       "  \"capture_min_mb\": 12\n}");
  ASSERT_EQ(run.replies.size(), 1u);
  EXPECT_EQ(run.replies[0],
            "{\"ok\":true,\"rules\":{\"exts\":[\"zip\",\"mp4\"],\"minMb\":12,\"skip\":[\"ba\\u0001d\",\"\xC3\xA7ok.org\"]},"
            "\"version\":\"0.2.14-zevu\"}");
}

}  // namespace
}  // namespace kvd
