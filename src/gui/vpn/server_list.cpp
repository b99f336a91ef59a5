/*
 * Loads, checks, saves and refreshes the proxy server list kept in the data folder. Stored,
 * built-in and fetched texts all go through parse_vpn_list, which refuses the whole list at the
 * first bad server. save_vpn_list does no checking itself, so its callers pass lists that were
 * already checked. The refresh runs as a thread body and hands its outcome back through the job's
 * slot, followed by the repaint callback.
 */
#include "gui/vpn/server_list.h"

#include <algorithm>
#include <set>
#include <thread>

#include "base/address.h"
#include "base/program.h"
#include "base/text.h"
#include "net/fetch.h"

namespace kvd::vpn {

namespace {

// This text must pass parse_vpn_list, as load_vpn_list uses the result without testing it. Its
// version must also match kBuiltinVersion: were it lower, the file saved from it would count as
// outdated and be written again at every load.
constexpr std::string_view BUILTIN =
    "{\n"
    "  \"version\": 4,\n"
    "  \"updated\": \"2026-12-09\",\n"
    "  \"servers\": []\n"
    "}\n";

std::string label(std::size_t number, const Server& s) {
  return std::to_string(number) + ". kayıt (" + s.name + ")";
}

// Letters, digits, "-", "." and "_" only: the host goes into proxy settings and
// requests as it is, so nothing there may end it or add to it.
bool valid_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

// `seen` carries the names of the servers already checked, so each list needs a fresh set. Names
// are compared trimmed and in lower case, which makes " Ev" and "ev" the same; the server keeps
// its name as written.
std::optional<std::string> server_fault(const Server& s, std::set<std::string>& seen) {
  const std::string_view name = trim_unicode_space(s.name);
  if (name.empty()) return "ad boş";
  if (!seen.insert(lower_unicode(name)).second) return "aynı ad iki kez";
  if (s.type != "socks5" && s.type != "http") return "type \"socks5\" ya da \"http\" olmalı";
  if (!valid_host(s.host)) return "host geçersiz";
  // The 16-bit type already rules out ports above 65535, so only 0 is left to refuse, which is
  // also the value of a port never set.
  if (s.port == 0) return "port 1-65535 olmalı";
  return std::nullopt;
}

std::string io_text(std::error_code ec) { return map_io_error(ec).fmt(); }

}  // namespace

// The key "public" maps to is_public because `public` is a reserved word in C++.
const json::Record<Server>& Server::json_record() {
  static const auto r = json::Record<Server>("Server")
                            .field("name", &Server::name)
                            .field("type", &Server::type)
                            .field("host", &Server::host)
                            .field("port", &Server::port)
                            .field("sites", &Server::sites)
                            .field("note", &Server::note)
                            .field("country", &Server::country)
                            .field("public", &Server::is_public);
  return r;
}

const json::Record<List>& List::json_record() {
  static const auto r = json::Record<List>("List")
                            .field("version", &List::version)
                            .field("updated", &List::updated)
                            .field("servers", &List::servers);
  return r;
}

std::string_view builtin_list_text() { return BUILTIN; }

std::expected<List, std::string> parse_vpn_list(std::string_view bytes) {
  auto list = json::read<List>(bytes);
  if (!list) return std::unexpected("JSON bozuk: " + list.error().text());
  std::set<std::string> seen;
  // Servers are counted from 1 in messages: a fault at index 1 is reported as "2. kayıt".
  for (std::size_t i = 0; i < list->servers.size(); ++i)
    if (auto fault = server_fault(list->servers[i], seen))
      return std::unexpected(label(i + 1, list->servers[i]) + ": " + *fault);
  return std::move(*list);
}

std::string write_vpn_list(const List& list) { return json::write(list, json::Style::Pretty) + "\n"; }

IoStatus save_vpn_list(const std::filesystem::path& data_folder, const List& list) {
  std::error_code ec;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(data_folder, ec);
  if (ec) return std::unexpected(ec);
  return write_atomic(data_folder / kListFile, write_vpn_list(list));
}

LoadedList load_vpn_list(const std::filesystem::path& data_folder) {
  // The save may fail without harm to the caller: the built-in list is returned anyway, and the
  // next load finds the file still missing or old and tries again.
  auto builtin = [&] {
    List list = *parse_vpn_list(BUILTIN);
    (void)save_vpn_list(data_folder, list);
    return LoadedList{std::move(list), std::nullopt};
  };
  auto text = read_file(data_folder / kListFile);
  if (!text) {
    // Only a missing file is replaced: one that cannot be read now is kept for later.
    if (text.error() == std::errc::no_such_file_or_directory) return builtin();
    return {List{}, io_text(text.error())};
  }
  auto list = parse_vpn_list(*text);
  if (!list) return {List{}, std::move(list.error())};
  // The whole stored list goes, its servers included, so raising kBuiltinVersion discards each
  // stored list with a lower version.
  if (list->version < kBuiltinVersion) return builtin();
  return {std::move(*list), std::nullopt};
}

void vpn_refresh_thread(RefreshJob job) {
  // A refresh the user asked for skips both the lower priority and the wait.
  if (job.automatic) {
    lower_thread_priority();
    std::this_thread::sleep_for(job.startup_wait);
  }
  // Each failure returns from the lambda rather than from the thread, so the slot gets a result on
  // every one of these paths. The list is saved before it is handed over; if saving fails, the
  // page gets the reason instead of the list.
  auto result = [&]() -> RefreshResult {
    if (!is_https_or_loopback_url(job.address)) return std::unexpected("adres https olmalı");
    auto body = http_get_bytes(job.address, job.options);
    if (!body) return std::unexpected(body.error().fmt());
    auto list = parse_vpn_list(body->text);
    if (!list) return list;
    if (auto saved = save_vpn_list(job.data_folder, *list); !saved) return std::unexpected(io_text(saved.error()));
    return list;
  }();
  // Filled before the repaint, so that the frame it causes finds the result. The slot must be set;
  // the repaint callback may be empty.
  job.slot->put(std::move(result));
  if (job.repaint) job.repaint();
}

}  // namespace kvd::vpn
