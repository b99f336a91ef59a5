/*
 * Works out default settings from the environment, ties Settings fields to their JSON keys, and
 * loads and saves the record in the data folder. In memory, address fields carry their passwords
 * once a SecretBox has opened them; on saving, a copy is sealed, so the caller's record stays
 * readable. Sealing, opening and the check for plain passwords all go through one list of address
 * fields, each_address. A record loaded without a box keeps its blobs until open_sealed_settings
 * is called with one.
 */
#include "gui/store/settings.h"

#include <cstdlib>

#include "gui/store/categories.h"
#include "gui/store/data_file.h"
#include "gui/store/sealed.h"

namespace kvd::store {

namespace {

// The program's former repository; addresses naming it are reset on loading.
constexpr std::string_view kLegacyLocation = "github.com/marlune-yazilim/indirme-yoneticisi";
// Stops the build when an edit changes the length of the text, since is_legacy_endpoint would then
// quietly miss the old addresses.
static_assert(kLegacyLocation.size() == 45);

// Guards the long literal in settings.h, which is joined from two lines: a space lost at the seam
// would fuse two extensions into one.
static_assert(kDefaultCaptureExts.size() == 200);

// An unset variable and an empty one look the same to the callers, which treat both as "go on to
// the next source". The null check is needed because a std::string must not be built from a null
// pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// "de_DE.UTF-8@euro" -> "de_DE"; C and POSIX name no language.
std::string locale_name(std::string v) {
  // Without an "@" find gives npos and substr keeps the whole text; the same holds for the dot
  // below. Both cuts come before the comparison, so "C.UTF-8" is also seen as "C" and gives
  // nothing.
  v = v.substr(0, v.find('@'));
  v = v.substr(0, v.find('.'));
  if (v == "C" || v == "POSIX") return {};
  return v;
}

// "$HOME/x" or "/abs" as user-dirs.dirs writes them.
std::filesystem::path expand_home(std::string v) {
  // The size check keeps a lone quote mark from counting as both the opening and the closing one.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  // Drops the 5 characters of "$HOME" and keeps the rest: "$HOME/x" with HOME=/home/a becomes
  // "/home/a/x".
  if (v.starts_with("$HOME")) v = env("HOME") + v.substr(5);
  return std::filesystem::path(v);
}

// Each address field that may hold a password, with the blob kept beside it.
template <class S, class F>
void each_address(S& s, F f) {
  // A new address field that may hold a password has to be added here; otherwise it is neither
  // sealed on saving, opened on loading, nor seen by settings_unsealed. S is a template parameter
  // so that the same list serves a const record and a changeable one.
  f(s.proxy_pac, s.proxy_pac_sealed);
  f(s.vpn_url, s.vpn_url_sealed);
  f(s.done_webhook, s.done_webhook_sealed);
  // Each rule carries its own blob, so rules can be added, removed or reordered without mixing up
  // their passwords.
  for (auto& rule : s.site_rules) f(rule.referer, rule.referer_sealed);
}

}  // namespace

// Codes must be bare and lower-case, as language_from_names compares them with such a code. The
// count must match too: a shorter list would still compile, leaving empty entries at the end that
// an empty name would match.
const std::array<std::string_view, 21> kBuiltinLanguages{"tr", "en", "az", "bg", "bs", "da", "de",
                                                         "el", "es", "fr", "it", "ko", "nb", "nl",
                                                         "pl", "pt", "ru", "sq", "th", "uk", "zh"};

// The order of the names decides, not the order of the built-in list: for "xx", "pt-BR", "de" the
// first finds no match and the second gives "pt".
std::string language_from_names(std::span<const std::string> names) {
  for (const auto& name : names) {
    std::string code = name.substr(0, name.find_first_of("-_"));
    for (char& c : code)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // "nb" is the only Norwegian entry in the list, so the general code and Nynorsk lead to it
    // instead of falling through to the next name.
    if (code == "no" || code == "nn") code = "nb";
    for (auto b : kBuiltinLanguages)
      if (b == code) return code;
  }
  // Also reached when no names were given at all.
  return "en";
}

std::string default_language() {
  std::vector<std::string> names;
  // LANGUAGE is a priority list; the locale variables name one each.
  std::string list = env("LANGUAGE");
  // With "de:en" the pieces are [0,2) and [3,5); start then becomes 6 and the loop ends. Empty
  // pieces and "C" come back empty from locale_name and are skipped.
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = std::min(list.find(':', start), list.size());
    if (auto n = locale_name(list.substr(start, end - start)); !n.empty()) names.push_back(n);
    start = end + 1;
  }
  // These are added after LANGUAGE rather than used in place of it, so a LANGUAGE naming only
  // languages that are not built in still falls back to, say, LANG=fr_FR.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto n = locale_name(env(var)); !n.empty()) names.push_back(n);
  return language_from_names(names);
}

std::filesystem::path default_download_dir() {
  if (auto v = env("XDG_DOWNLOAD_DIR"); !v.empty()) return expand_home(v);
  std::string home = env("HOME");
  std::filesystem::path config = env("XDG_CONFIG_HOME");
  // $HOME/.config is the standard place when XDG_CONFIG_HOME is unset. With neither known, config
  // stays empty and the file is not looked for.
  if (config.empty() && !home.empty()) config = std::filesystem::path(home) / ".config";
  if (!config.empty()) {
    if (auto text = read_data_file(config, "user-dirs.dirs")) {
      std::size_t start = 0;
      while (start < text->size()) {
        // The last line may lack its newline; find then gives npos, which min turns into the end
        // of the text.
        std::size_t end = std::min(text->find('\n', start), text->size());
        std::string_view line = std::string_view(*text).substr(start, end - start);
        // Only a line beginning with the name counts, so one commented out with "#" is passed
        // over.
        if (line.starts_with("XDG_DOWNLOAD_DIR=")) {
          // 17 is the length of "XDG_DOWNLOAD_DIR=". The quotes around the value are taken off by
          // expand_home.
          auto p = expand_home(std::string(line.substr(17)));
          // An empty value, such as a bare pair of quotes, does not end the search; later lines
          // and then $HOME/Downloads still get their turn.
          if (!p.empty()) return p;
        }
        start = end + 1;
      }
    }
  }
  if (!home.empty()) return std::filesystem::path(home) / "Downloads";
  std::error_code ec;
  // The error_code overload reports a failure through ec and an empty path instead of throwing.
  return std::filesystem::temp_directory_path(ec) / "Downloads";
}

std::vector<std::string> default_toolbar() {
  return {"add",     "resume",    "stop",        "stop_all",   "remove",  "delete_done", "|",
          "options", "scheduler", "queue_start", "queue_stop", "limiter", "grabber"};
}

// Looks for the location anywhere in the text, so scheme, path and file name do not matter; the
// comparison is case-sensitive.
bool is_legacy_endpoint(std::string_view text) { return text.find(kLegacyLocation) != std::string_view::npos; }

// Sets only what cannot be a plain initializer in the struct or is kept in a constant elsewhere;
// the other fields keep their values from settings.h. json_record hands this function to the
// record as its source of defaults.
Settings Settings::make_default() {
  Settings s;
  s.lang = default_language();
  s.folder = default_download_dir();
  s.toolbar = default_toolbar();
  s.capture_exts = std::string(kDefaultCaptureExts);
  s.cat_exts = default_category_table();
  s.vpn_url = std::string(kDefaultVpnUrl);
  s.update_url = std::string(kDefaultUpdateUrl);
  return s;
}

const json::Record<Settings>& Settings::json_record() {
  // The blobs beside the addresses: only when there is one, and never in the array form.
  constexpr unsigned kSealed = json::omit_empty | json::object_only;
  // Built on the first call and shared afterwards; the language makes that first initialization
  // safe between threads. A field missing from this chain is not part of the record's description,
  // so a new setting needs a line here as well as its member.
  static const auto r = json::Record<Settings>("Settings", &Settings::make_default)
                            .field("lang", &Settings::lang)
                            .field("theme", &Settings::theme)
                            .field("follow_system", &Settings::follow_system)
                            .field("folder", &Settings::folder)
                            .field("connections", &Settings::connections)
                            .field("auto_connections", &Settings::auto_connections)
                            .field("parallel", &Settings::parallel)
                            .field("limit_on", &Settings::limit_on)
                            .field("limit_kbs", &Settings::limit_kbs)
                            .field("prevent_sleep", &Settings::prevent_sleep)
                            .field("wake_timer", &Settings::wake_timer)
                            .field("show_categories", &Settings::show_categories)
                            .field("show_details", &Settings::show_details)
                            .field("toolbar", &Settings::toolbar)
                            .field("toolbar_labels", &Settings::toolbar_labels)
                            .field("toolbar_small", &Settings::toolbar_small)
                            .field("limit_rules", &Settings::limit_rules)
                            .field("sync_minutes", &Settings::sync_minutes)
                            .field("grab_include", &Settings::grab_include)
                            .field("grab_exclude", &Settings::grab_exclude)
                            .field("grab_min_mb", &Settings::grab_min_mb)
                            .field("grab_max_mb", &Settings::grab_max_mb)
                            .field("done_cmd", &Settings::done_cmd)
                            .field("done_webhook", &Settings::done_webhook)
                            .field("hook_on_fail", &Settings::hook_on_fail)
                            .field("local_api", &Settings::local_api)
                            .field("keep_server_date", &Settings::keep_server_date)
                            .field("auto_extract", &Settings::auto_extract)
                            .field("schedule", &Settings::schedule)
                            .field("queue_end", &Settings::queue_end)
                            .field("queues", &Settings::queues)
                            .field("quota_on", &Settings::quota_on)
                            .field("quota_mb", &Settings::quota_mb)
                            .field("quota_hours", &Settings::quota_hours)
                            .field("category_folders", &Settings::category_folders)
                            .field("ask_info", &Settings::ask_info)
                            .field("notify_done", &Settings::notify_done)
                            .field("done_close_secs", &Settings::done_close_secs)
                            .field("open_folder_done", &Settings::open_folder_done)
                            .field("confirm_delete", &Settings::confirm_delete)
                            .field("autostart", &Settings::autostart)
                            .field("shell_menu", &Settings::shell_menu)
                            .field("watch_clipboard", &Settings::watch_clipboard)
                            .field("capture_exts", &Settings::capture_exts)
                            .field("capture_min_mb", &Settings::capture_min_mb)
                            .field("skip_sites", &Settings::skip_sites)
                            .field("cat_exts", &Settings::cat_exts)
                            .field("cat_dirs", &Settings::cat_dirs)
                            .field("show_progress", &Settings::show_progress)
                            .field("dup_policy", &Settings::dup_policy)
                            .field("user_agent", &Settings::user_agent)
                            .field("virus_scan", &Settings::virus_scan)
                            .field("server_limits", &Settings::server_limits)
                            .field("retries", &Settings::retries)
                            .field("timeout_s", &Settings::timeout_s)
                            .field("watchdog", &Settings::watchdog)
                            .field("proxy_mode", &Settings::proxy_mode)
                            .field("proxy_socks", &Settings::proxy_socks)
                            .field("proxy_socks4", &Settings::proxy_socks4)
                            .field("proxy_pac", &Settings::proxy_pac)
                            .field("proxy_host", &Settings::proxy_host)
                            .field("proxy_port", &Settings::proxy_port)
                            .field("proxy_user", &Settings::proxy_user)
                            .field("proxy_pass", &Settings::proxy_pass)
                            .field("proxy_sites", &Settings::proxy_sites)
                            .field("vpn_server", &Settings::vpn_server)
                            .field("proxy_public", &Settings::proxy_public)
                            .field("vpn_url", &Settings::vpn_url)
                            .field("vpn_auto_update", &Settings::vpn_auto_update)
                            .field("logins", &Settings::logins)
                            .field("site_rules", &Settings::site_rules)
                            .field("win_auth", &Settings::win_auth)
                            .field("win_auth_sites", &Settings::win_auth_sites)
                            .field("sound_done", &Settings::sound_done)
                            .field("sound_fail", &Settings::sound_fail)
                            .field("tray_icon", &Settings::tray_icon)
                            .field("auto_update", &Settings::auto_update)
                            .field("crash_auto_send", &Settings::crash_auto_send)
                            .field("update_url", &Settings::update_url)
                            .field("beta_channel", &Settings::beta_channel)
                            .field("last_update_check", &Settings::last_update_check)
                            .field("close_to_tray", &Settings::close_to_tray)
                            .field("proxy_pac_sealed", &Settings::proxy_pac_sealed, kSealed)
                            .field("vpn_url_sealed", &Settings::vpn_url_sealed, kSealed)
                            .field("done_webhook_sealed", &Settings::done_webhook_sealed, kSealed);
  return r;
}

Settings load_settings(const std::filesystem::path& data_folder, const SecretBox* box) {
  // The argument of value_or is worked out even when the file loads, so the environment is read on
  // every call.
  Settings s = load_data_file<Settings>(data_folder, kSettingsFile).value_or(Settings::make_default());
  // Opening comes before the resets below because a blob belongs to the address it was made for:
  // with vpn_url replaced first, the two would no longer fit together.
  if (box) open_sealed_settings(s, *box);
  if (is_legacy_endpoint(s.update_url)) s.update_url = std::string(kDefaultUpdateUrl);
  if (is_legacy_endpoint(s.vpn_url)) s.vpn_url = std::string(kDefaultVpnUrl);
  return s;
}

bool save_settings(const std::filesystem::path& data_folder, const Settings& s, const SecretBox* box) {
  // Done before writing, so the new category lists take effect even when the save fails.
  set_category_table(s.cat_exts);
  // Sealing changes the addresses in place, so it works on a copy and the running program keeps
  // its complete addresses.
  Settings sealed = s;
  each_address(sealed, [box](std::string& address, std::string& blob) { seal_secrets(address, nullptr, blob, box); });
  return save_data_file(data_folder, kSettingsFile, data_file_text(sealed));
}

bool settings_unsealed(const std::filesystem::path& data_folder, const Settings& s) {
  bool plain = false;
  // Expects the record as read, before any box has opened it: afterwards the addresses hold their
  // passwords again and would count as plain. The blobs are ignored, and once one plain password
  // is found the remaining fields are not examined.
  each_address(s, [&plain](const std::string& address, const std::string&) {
    plain = plain || holds_plain_secret(address, nullptr);
  });
  return plain || readable_by_others(data_folder, kSettingsFile);
}

// For a record loaded while the box was not yet ready; load_settings calls it itself when given
// one.
void open_sealed_settings(Settings& s, const SecretBox& box) {
  each_address(s, [&box](std::string& address, std::string& blob) { open_secrets(address, nullptr, blob, box); });
}

}  // namespace kvd::store
