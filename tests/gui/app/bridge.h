#pragma once
// kvd-kopru run as a browser runs it, for tests that capture through the real bridge.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace kvd::app::test {

struct BridgeReply {
  std::string reply;
  int status = -1;
};

// kvd-kopru as the browser starts it: one framed message on standard input, the
// data folder (and so the control channel) given by KVD_DATA_DIR.
inline BridgeReply run_bridge(const std::filesystem::path& kopru, const std::filesystem::path& data,
                              const std::string& message) {
  kvd::test::TempDir dir("kvd-core-bridge");
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((message.size() >> (8 * i)) & 0xFF);
  kvd::test::write_file(dir / "in", frame + message);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, (dir / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env_text = kvd::test::environment_with("KVD_DATA_DIR", data.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = kopru.string();
  char* argv[] = {program.data(), const_cast<char*>("chrome-extension://x/"), nullptr};
  BridgeReply out;
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return out;
  waitpid(pid, &out.status, 0);
  std::string bytes = kvd::test::read_file(dir / "out");
  if (bytes.size() >= 4) out.reply = bytes.substr(4);
  return out;
}

}  // namespace kvd::app::test
