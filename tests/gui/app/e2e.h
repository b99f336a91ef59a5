#pragma once
// Real peers for the core's end-to-end tests: nginx (plain, https, without ranges,
// busy with Retry-After, slow) and the headless host running the core's loop.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "gui/app/bridge.h"
#include "gui/store/settings.h"
#include "ipc/client.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"

namespace kvd::app::test {

using namespace std::chrono_literals;

// The peers take their time on a loaded machine: a generous deadline by default.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return kvd::test::eventually(std::move(done), limit);
}

inline kvd::test::NginxOptions core_nginx() {
  kvd::test::NginxOptions o;
  o.main.directives =
      "location /norange/ { max_ranges 0; }\n"
      "location /busy/ { add_header Retry-After 2 always; if (-f $document_root/busy/busy.flag) { return 503; } }\n"
      "location /slow/ { limit_rate 64k; }\n";
  kvd::test::NginxServer tls;
  tls.tls = true;
  o.extra.push_back(tls);
  return o;
}

class CoreHost {
 public:
  kvd::test::TempDir dir{"kvd-core-host"};
  pid_t pid = -1;
  std::uint16_t port = 0;

  std::filesystem::path data() const { return dir / "data"; }
  std::filesystem::path downloads() const { return dir / "dl"; }
  std::filesystem::path output() const { return dir / "host.out"; }

  store::Settings settings() const {
    store::Settings s = store::Settings::make_default();
    s.lang = "en";
    s.folder = downloads();
    s.local_api = true;
    s.ask_info = false;
    s.prevent_sleep = false;
    s.connections = 4;
    s.auto_update = false;  // the host never asks the update service
    return s;
  }
  void write_settings(const store::Settings& s) {
    std::filesystem::create_directories(data());
    store::save_settings(data(), s);
  }

  bool start(const std::filesystem::path& ca) {
    std::filesystem::create_directories(downloads());
    if (!std::filesystem::exists(data() / "settings.json")) write_settings(settings());
    std::filesystem::remove(output());
    pid = kvd::test::spawn_program({KVD_APP_HOST, "--data", data().string(), "--ca", ca.string()}, output());
    return eventually([&] {
      std::string out = std::filesystem::exists(output()) ? kvd::test::read_file(output()) : "";
      if (!out.starts_with("ready ")) return false;
      port = static_cast<std::uint16_t>(std::stoi(out.substr(6)));
      return true;
    }, 30s);
  }

  // The program's exit status after the signal, or -1.
  int stop(int sig) {
    if (pid < 0) return -1;
    ::kill(pid, sig);
    int status = 0;
    pid_t got = ::waitpid(pid, &status, 0);
    pid = -1;
    if (got < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  ~CoreHost() {
    if (pid > 0) kvd::test::stop_program(pid);
  }

  Reply ask(const std::string& cmd, std::uint64_t id = 0, const std::string& url = "") {
    Request r;
    r.cmd = cmd;
    r.id = id;
    r.url = url;
    auto reply = ipc_request(r, data());
    return reply ? *reply : Reply{false, reply.error().builtin_text(), {}};
  }
  // The row of the "list" answer with this id, or null.
  json::Value row(std::uint64_t id) {
    Reply list = ask("list");
    if (const auto* rows = list.data.if_array())
      for (const auto& r : *rows)
        if (r.find("id") && r.find("id")->as_u64() == id) return r;
    return {};
  }
  std::string status_of(std::uint64_t id) {
    auto r = row(id);
    const auto* s = r.find("status");
    return s && s->if_string() ? *s->if_string() : "";
  }
};

}  // namespace kvd::app::test
