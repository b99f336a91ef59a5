// A stand-in for the windowed program's side of the control channel: the real
// server with an inbox that a script answers, for tests of every client.
//
//   kvd_ipc_host serve --dir DIR [--script FILE] [--log FILE] [--read-ms N] [--wait-ms N]
//     Prints "ready <port>" once ipc.json is written, then serves until SIGTERM or
//     SIGINT, and removes ipc.json on the way out. Each request that reaches the
//     inbox is appended to the log as one compact JSON line.
//     The script is a JSON object {"answers": {"<cmd>": ANSWER}}, where ANSWER is
//     a reply object, null (never answered), or an array of those taken in turn
//     (the last one repeats). Commands that wait for an answer and have none in
//     the script get {"ok":true,"error":""}.
//   kvd_ipc_host data-dir [--make-portable]
//     Prints data_dir(); with --make-portable it then puts portable.txt beside
//     itself and prints data_dir() again.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "ipc/data_dir.h"
#include "ipc/server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

struct Script {
  // Answers per command, consumed in turn; nullopt = leave unanswered.
  std::map<std::string, std::vector<std::optional<kvd::Reply>>> answers;
  std::map<std::string, std::size_t> used;

  std::optional<kvd::Reply> answer_for(const std::string& cmd) {
    auto it = answers.find(cmd);
    if (it == answers.end() || it->second.empty()) return kvd::Reply{true, "", {}};
    std::size_t& n = used[cmd];
    const auto& pick = it->second[std::min(n, it->second.size() - 1)];
    ++n;
    return pick;
  }
};

std::optional<kvd::Reply> reply_from(const kvd::json::Value& v) {
  if (v.is_null()) return std::nullopt;
  auto reply = kvd::json::read<kvd::Reply>(kvd::json::write(v));
  if (!reply) {
    std::cerr << "bad answer in script: " << reply.error().text() << "\n";
    std::exit(2);
  }
  return *reply;
}

Script load_script(const std::string& path) {
  Script s;
  if (path.empty()) return s;
  auto text = kvd::read_file(path);
  if (!text) {
    std::cerr << "cannot read script " << path << "\n";
    std::exit(2);
  }
  auto v = kvd::json::parse(*text);
  if (!v || !v->if_object()) {
    std::cerr << "script is not a JSON object\n";
    std::exit(2);
  }
  if (const auto* answers = v->find("answers"); answers && answers->if_object()) {
    for (const auto& [cmd, a] : *answers->if_object()) {
      auto& list = s.answers[cmd];
      if (const auto* arr = a.if_array())
        for (const auto& one : *arr) list.push_back(reply_from(one));
      else
        list.push_back(reply_from(a));
    }
  }
  return s;
}

int serve(const std::map<std::string, std::string>& opt) {
  auto get = [&](const std::string& k, std::string def = "") {
    auto it = opt.find(k);
    return it == opt.end() ? def : it->second;
  };
  Script script = load_script(get("--script"));
  kvd::IpcServerLimits limits;
  if (auto ms = get("--read-ms"); !ms.empty()) limits.read_deadline = std::chrono::milliseconds(std::stol(ms));
  if (auto ms = get("--wait-ms"); !ms.empty()) limits.answer_wait = std::chrono::milliseconds(std::stol(ms));

  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  auto inbox = std::make_shared<kvd::InboxHandle>();
  std::mutex m;
  std::condition_variable wake;
  bool pending = false;
  inbox->repaint = [&] {
    std::lock_guard lock(m);
    pending = true;
    wake.notify_one();
  };
  auto server = kvd::ControlServer::start(inbox, get("--dir", kvd::data_dir().string()), limits);
  if (!server) {
    std::cerr << "control server did not start\n";
    return 1;
  }
  std::ofstream log;
  if (auto path = get("--log"); !path.empty()) log.open(path, std::ios::app);
  std::cout << "ready " << server->port() << std::endl;

  std::vector<kvd::ReplySender> unanswered;  // held so the server waits its full time
  while (!g_stop) {
    {
      std::unique_lock lock(m);
      wake.wait_for(lock, std::chrono::milliseconds(16), [&] { return pending; });
      pending = false;
    }
    for (auto& item : inbox->inbox->take_all()) {
      if (log.is_open()) log << kvd::json::write(item.request) << std::endl;
      if (!item.reply) continue;
      if (auto answer = script.answer_for(item.request.cmd))
        item.reply->send(std::move(*answer));
      else
        unanswered.push_back(std::move(*item.reply));
    }
  }
  server.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << "usage: kvd_ipc_host serve|data-dir ...\n";
    return 2;
  }
  if (args[0] == "data-dir") {
    std::cout << kvd::data_dir().string() << std::endl;
    if (args.size() > 1 && args[1] == "--make-portable") {
      auto exe = std::filesystem::read_symlink("/proc/self/exe");
      std::ofstream(exe.parent_path() / "portable.txt") << "";
      std::cout << kvd::data_dir().string() << std::endl;
    }
    return 0;
  }
  if (args[0] == "serve") {
    std::map<std::string, std::string> opt;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) opt[args[i]] = args[i + 1];
    return serve(opt);
  }
  std::cerr << "unknown mode " << args[0] << "\n";
  return 2;
}
