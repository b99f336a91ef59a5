#pragma once
// The proxy and VPN server list, vpn_sunucular.json in the data folder: its records,
// the checks every list passes before it is used, its one writer, its reading, and
// the thread that replaces it with a list fetched from an address.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "download/options.h"
#include "gui/jobs/slot.h"

namespace kvd::vpn {

struct Server {
  std::string name;
  std::string type;  // "socks5" or "http" in a checked list
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> sites;
  std::string note;
  std::string country;
  bool is_public = false;  // "public": a proxy whose owner is unknown

  static const json::Record<Server>& json_record();
  friend bool operator==(const Server&, const Server&) = default;
};

struct List {
  std::uint32_t version = 0;
  std::string updated;
  std::vector<Server> servers;

  static const json::Record<List>& json_record();
  friend bool operator==(const List&, const List&) = default;
};

inline constexpr std::string_view kListFile = "vpn_sunucular.json";
// The list that stands in for a missing or older file: version 4, no server.
std::string_view builtin_list_text();
inline constexpr std::uint32_t kBuiltinVersion = 4;

// The list of the text, or the first reason it is refused ("JSON bozuk: ...", or
// the label of the first bad server and what is wrong with it).
std::expected<List, std::string> parse_vpn_list(std::string_view bytes);
// Pretty, two spaces a level, one newline at the end.
std::string write_vpn_list(const List& list);
// The file replaced atomically (the data folder made first).
IoStatus save_vpn_list(const std::filesystem::path& data_folder, const List& list);

// What reading the file gives: the list to use, and the message for the page when
// the file was refused (the list is then empty and the file is left alone).
struct LoadedList {
  List list;
  std::optional<std::string> error;
};
// A missing file, or one older than the built-in list, is replaced by the built-in list.
LoadedList load_vpn_list(const std::filesystem::path& data_folder);

using RefreshResult = std::expected<List, std::string>;
using RefreshSlot = jobs::Slot<RefreshResult>;

struct RefreshJob {
  std::string address;  // trimmed
  DownloadOptions options;
  bool automatic = false;
  std::filesystem::path data_folder;
  std::shared_ptr<RefreshSlot> slot;
  std::function<void()> repaint;
  // An automatic refresh lets the start-up go first.
  std::chrono::milliseconds startup_wait = std::chrono::seconds(15);
};
// The refresh thread's body: fetch, check, save, then the list or the reason into
// the slot and a repaint.
void vpn_refresh_thread(RefreshJob job);

// The last test of a list server, by name, for the chooser's marks.
struct ServerTestOutcome {
  bool works = false;
  std::uint64_t ms = 0;
  std::string error;
};

// The verdict of one proxy test: when ok, the time taken and "loc / ip".
struct ProxyTestResult {
  bool ok = false;
  std::uint64_t ms = 0;
  std::string text;
};

// Shared by the page and the test thread; the result slot is filled once.
struct ProxyTestState {
  explicit ProxyTestState(Server s) : server(std::move(s)) {}
  std::mutex mutex;
  Server server;
  std::optional<ProxyTestResult> result;
};

}  // namespace kvd::vpn
