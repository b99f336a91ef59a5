#pragma once
// Every user setting of the windowed program, kept in settings.json.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "gui/store/rules.h"

namespace kvd::store {

class SecretBox;

struct Settings {
  std::string lang;
  std::string theme = "marlune-lacivert";
  bool follow_system = false;
  std::filesystem::path folder;
  std::uint64_t connections = 8;
  bool auto_connections = true;
  std::uint64_t parallel = 3;
  bool limit_on = false;
  std::uint64_t limit_kbs = 2048;
  bool prevent_sleep = true;
  bool wake_timer = true;
  bool show_categories = true;
  bool show_details = true;
  std::vector<std::string> toolbar;
  bool toolbar_labels = true;
  bool toolbar_small = false;
  std::vector<LimitRule> limit_rules;
  std::uint64_t sync_minutes = 60;
  std::string grab_include;
  std::string grab_exclude;
  double grab_min_mb = 0.0;
  double grab_max_mb = 0.0;
  std::string done_cmd;
  std::string done_webhook;
  bool hook_on_fail = false;
  bool local_api = false;
  bool keep_server_date = false;
  bool auto_extract = false;
  Schedule schedule;
  EndAction queue_end = EndAction::Nothing;
  std::vector<Queue> queues;
  bool quota_on = false;
  std::uint64_t quota_mb = 1024;
  std::uint32_t quota_hours = 1;
  bool category_folders = false;
  bool ask_info = true;
  bool notify_done = true;
  std::uint32_t done_close_secs = 4;
  bool open_folder_done = false;
  bool confirm_delete = true;
  bool autostart = false;
  bool shell_menu = false;
  bool watch_clipboard = true;
  std::string capture_exts;
  std::uint64_t capture_min_mb = 1;
  std::string skip_sites;
  std::array<std::string, 5> cat_exts;
  std::array<std::string, 6> cat_dirs;
  bool show_progress = false;
  DupPolicy dup_policy = DupPolicy::Number;
  std::string user_agent;
  bool virus_scan = false;
  std::vector<std::pair<std::string, std::uint64_t>> server_limits;
  std::uint32_t retries = 8;
  std::uint64_t timeout_s = 20;
  bool watchdog = true;
  ProxyMode proxy_mode = ProxyMode::None;
  bool proxy_socks = false;
  bool proxy_socks4 = false;
  std::string proxy_pac;
  std::string proxy_host;
  std::uint16_t proxy_port = 8080;
  std::string proxy_user;
  std::string proxy_pass;  // the protected form; never the password itself
  std::string proxy_sites;
  std::string vpn_server;
  bool proxy_public = false;
  std::string vpn_url;
  bool vpn_auto_update = true;
  std::vector<Login> logins;
  std::vector<SiteRule> site_rules;
  bool win_auth = false;
  std::string win_auth_sites;
  bool sound_done = false;
  bool sound_fail = false;
  bool tray_icon = true;
  bool auto_update = true;
  bool crash_auto_send = false;
  std::string update_url;
  bool beta_channel = false;
  std::uint64_t last_update_check = 0;
  bool close_to_tray = true;
  // The passwords of the proxy script's, the server list's and the webhook's
  // addresses as the file gave them, while no box has opened them (sealed.h).
  std::string proxy_pac_sealed;
  std::string vpn_url_sealed;
  std::string done_webhook_sealed;

  // The default record, worked out afresh from the environment (language, folder).
  static Settings make_default();
  static Settings clone(const Settings& s) { return s; }
  static const json::Record<Settings>& json_record();
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The update service's manifests (stable, beta) are values of the build (gui/store/CMakeLists.txt).
inline constexpr std::string_view kDefaultUpdateUrl = KVD_UPDATE_URL_STABLE;
inline constexpr std::string_view kBetaUpdateUrl = KVD_UPDATE_URL_BETA;
// The 47 extensions captured from the browser by default.
inline constexpr std::string_view kDefaultCaptureExts =
    "zip rar 7z tar gz bz2 xz zst tgz iso img cab jar exe msi msix appx apk dmg pkg deb rpm bin mp4 mkv avi mov "
    "wmv flv webm m4v mpg mpeg mp3 flac wav aac ogg m4a opus pdf gguf safetensors pt pth onnx ckpt";
inline constexpr std::string_view kDefaultVpnUrl = "https://indir.marlune.app/kvd/vpn_sunucular.json";

// The 21 languages the program carries, in the order of its language lists.
extern const std::array<std::string_view, 21> kBuiltinLanguages;

// The first built-in language among the user's preferred ones ("de-DE" -> "de",
// "nn" -> "nb"), else "en". On Linux: LANGUAGE, then LC_ALL, LC_MESSAGES, LANG.
std::string default_language();
std::string language_from_names(std::span<const std::string> names);

// XDG_DOWNLOAD_DIR (the environment, then user-dirs.dirs), else $HOME/Downloads.
std::filesystem::path default_download_dir();

// The 13 toolbar button identifiers, "|" for a separator.
std::vector<std::string> default_toolbar();

// Whether the text names the program's former update location.
bool is_legacy_endpoint(std::string_view text);

// settings.json in the folder, or the defaults when it is missing or rejected; legacy
// service addresses are reset to their defaults. Never fails. The password of an
// address field (the proxy script, the server list, the webhook, a site rule's
// referrer) is in the file only as a blob of the password box beside it: the address
// comes back whole when `box` opens it, else without it (the blob kept beside it).
Settings load_settings(const std::filesystem::path& data_folder, const SecretBox* box = nullptr);

// Publishes the category lists, then writes settings.json; false when that failed
// (the failure also goes to the slot). Without a box, passwords not yet protected are
// left out of the file.
bool save_settings(const std::filesystem::path& data_folder, const Settings& s, const SecretBox* box = nullptr);

// Whether settings.json, whose record as read (no box yet) is `s`, is in an older
// program's form: readable by others, or an address password in the clear.
bool settings_unsealed(const std::filesystem::path& data_folder, const Settings& s);
// Puts back the passwords of addresses read before the box was there; a blob made for
// another address than the field now has is dropped, one the box cannot open stays.
void open_sealed_settings(Settings& s, const SecretBox& box);

}  // namespace kvd::store
