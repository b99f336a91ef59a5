#pragma once
// A release published on nginx (manifest, detached signature, program files) and a
// program folder whose window program records how it was started.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "base/json.h"
#include "gui/update/manifest.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/signing.h"

namespace kvd::update::test {

using kvd::test::Nginx;
using kvd::test::SigningKey;
using kvd::test::TempDir;

// The new window program: it writes its arguments beside itself, one a line.
inline std::string recording_program(std::string_view tag) {
  return "#!/bin/sh\n# " + std::string(tag) +
         "\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/argv.tmp\" && mv \"$d/argv.tmp\" \"$d/argv.txt\"\n";
}

struct Release {
  std::string version = "99.0.0";
  std::string notes = "Yenilikler";
  // name -> content, in name order (the manifest lists them so).
  std::map<std::string, std::string> files;
};

class ReleaseServer {
 public:
  Nginx nginx;
  std::optional<SigningKey> key = kvd::test::release_signing_key();

  std::string manifest_url(const std::string& name = "guncelleme.json") const { return nginx.url("/kvd/" + name); }

  Manifest manifest_of(const Release& r, const std::string& folder) const {
    Manifest m{r.version, "2026-12-01", r.notes, {}};
    for (const auto& [name, content] : r.files)
      m.files.push_back({name, nginx.url("/" + folder + "/" + name), kvd::test::sha256_hex(content)});
    return m;
  }
  // Writes the files under /<folder>/ and the manifest with its signature by `signer`.
  Manifest publish(const Release& r, const std::string& manifest_name = "guncelleme.json",
                   const std::string& folder = "files", const SigningKey* signer = nullptr) {
    for (const auto& [name, content] : r.files) kvd::test::write_file(nginx.root() / folder / name, content);
    Manifest m = manifest_of(r, folder);
    publish_text(json::write(m), manifest_name, signer);
    return m;
  }
  void publish_text(const std::string& text, const std::string& manifest_name = "guncelleme.json",
                    const SigningKey* signer = nullptr) {
    kvd::test::write_file(nginx.root() / "kvd" / manifest_name, text);
    kvd::test::write_file(nginx.root() / "kvd" / (manifest_name + ".sig"), (signer ? *signer : *key).sign_hex(text) + "\n");
  }
  // How often the path was asked for with GET so far.
  std::size_t gets(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& line : nginx.access_log())
      if (line.method == "GET" && line.target == path) ++n;
    return n;
  }
};

// Waits (at most `limit`) for a file to appear, woken by inotify when a name is made
// in its folder or moved into it; its content then, or empty.
inline std::string wait_for_file(const std::filesystem::path& p, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Watched before the first look, so a file made in between is not missed.
  const bool watched = fd >= 0 && ::inotify_add_watch(fd, p.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (watched && !std::filesystem::exists(p)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char events[4096];
    while (::read(fd, events, sizeof events) > 0) {
    }
  }
  if (fd >= 0) ::close(fd);
  return std::filesystem::exists(p) ? kvd::test::read_file(p) : std::string();
}

}  // namespace kvd::update::test
