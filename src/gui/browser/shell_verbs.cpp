/*
 * Registers the program with the Linux desktop in two independent ways: as file manager "Open
 * With" choices and as an autostart entry. A choice needs two parts, a .desktop file in the
 * applications folder and its name in mimeapps.list, and register_shell_verb writes or removes
 * both, then reports what it finds afterwards. Autostart is a single .desktop file whose presence
 * and keys are the whole state. The overloads without folders use the current user's folders and,
 * where a command is written, the running program's path.
 */
#include "gui/browser/shell_verbs.h"

#include <gio/gio.h>

#include <algorithm>
#include <system_error>

#include "base/files.h"
#include "base/program.h"
#include "gui/browser/mime_apps.h"
#include "gui/i18n/i18n.h"

namespace kvd::browser {
namespace {

constexpr std::string_view kAppName = "Marlune Download Manager";
constexpr std::string_view kIconName = "marlune-download-manager";
constexpr std::string_view kAutostartFile = "marlune-download-manager.desktop";

std::filesystem::path applications(const UserFolders& f) { return f.data_home / "applications"; }
std::filesystem::path autostart_path(const UserFolders& f) { return f.config / "autostart" / kAutostartFile; }
std::filesystem::path mimeapps_path(const UserFolders& f) { return f.config / "mimeapps.list"; }

bool write_entry(const std::filesystem::path& path, const DesktopEntry& entry) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return !ec && write_atomic(path, write_desktop_entry(entry)).has_value();
}

// An unreadable file and a file without the main group both give nothing, so callers cannot tell
// them apart.
std::optional<DesktopEntry> read_entry(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return read_desktop_entry(*text);
}

// The first program other than ours that GIO offers for the type, or nothing.
std::string opener_of(const std::string& mime, const std::string& ours) {
  std::string found;
  // The list and its references belong to the caller, so both are freed below. The id is copied
  // into found before that, and an application may have no id at all.
  GList* apps = g_app_info_get_recommended_for_type(mime.c_str());
  for (GList* a = apps; a && found.empty(); a = a->next)
    if (const char* id = g_app_info_get_id(G_APP_INFO(a->data)); id && ours != id) found = id;
  g_list_free_full(apps, g_object_unref);
  return found;
}

// GIO is asked only when adding; a removal has no use for the program that goes ahead.
std::vector<Association> associations(bool add) {
  std::vector<Association> out;
  for (const ShellVerb& v : shell_verbs()) out.push_back({v.mime, v.file, add ? opener_of(v.mime, v.file) : ""});
  return out;
}

// Our names put on, or taken off, the types' "Open With" lists; true when the
// file then says so.
bool associate(bool add, const UserFolders& folders) {
  const std::filesystem::path path = mimeapps_path(folders);
  std::error_code ec;
  std::string text;
  // A missing file is treated as empty text, so the first registration creates it.
  if (auto read = read_file(path)) {
    text = std::move(*read);
  } else if (std::filesystem::exists(path, ec)) {
    return false;  // there but unreadable: never replaced by a file of ours alone
  }
  const std::string changed = with_associations(text, associations(add), add);
  // An unchanged text is not written again, which leaves the user's file untouched when the lists
  // already say what is wanted.
  if (changed != text) {
    // An empty result means only our lines were there, so the file is removed instead of being
    // left empty.
    if (changed.empty()) {
      std::filesystem::remove(path, ec);
      if (ec) return false;
    } else {
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec || !write_atomic(path, changed)) return false;
    }
  }
  // Checks the text that was just stored, not the file again: on add every type must list our
  // entry, on removal none may.
  for (const ShellVerb& v : shell_verbs()) {
    const auto ids = added_associations(changed, v.mime);
    if ((std::ranges::find(ids, v.file) != ids.end()) != add) return false;
  }
  return true;
}

}  // namespace

// Each row holds the entry's file name, the key of its translated name, the type it is offered for
// and the option passed to the program. Order matters: query_shell_verb looks only at the first
// row.
const std::vector<ShellVerb>& shell_verbs() {
  static const std::vector<ShellVerb> verbs = {
      {"marlune-download-manager-list.desktop", "kabuk.list", "text/plain", "--liste"},
      {"marlune-download-manager-url.desktop", "kabuk.url", "application/x-mswinurl", "--kisayol"},
      {"marlune-download-manager-folder.desktop", "kabuk.here", "inode/directory", "--buraya"},
  };
  return verbs;
}

// Only the path is quoted; the option is appended as it stands, so it must be a plain word. For
// /opt/my app and --liste the result is "/opt/my app" --liste.
std::string program_command(const std::filesystem::path& program, std::string_view option) {
  return exec_argument(program.string()) + " " + std::string(option);
}

// The name is translated when the entry is made, so a file already written keeps its language
// until it is registered again. %f is added outside exec_argument, which would double its percent
// sign and turn it into literal text.
DesktopEntry verb_entry(const ShellVerb& verb, const std::filesystem::path& program) {
  // %f: the file manager passes the chosen file as one argument, spaces and all.
  // No MimeType: a type an entry declares is one it may be chosen to open by
  // default; the type's "Open With" list in mimeapps.list holds it instead.
  return DesktopEntry{{
      {"Type", "Application"},
      {"Name", tr(verb.text_key)},
      {"Exec", program_command(program, verb.option) + " %f"},
      {"Icon", std::string(kIconName)},
      {"NoDisplay", "true"},
      {"Terminal", "false"},
  }};
}

// Returns true only when the desktop ends up in the requested state. Removal ignores errors from
// single files and relies on the final query. Adding needs a known program path.
bool register_shell_verb(bool add, const std::filesystem::path& program, const UserFolders& folders) {
  std::error_code ec;
  if (!add) {
    for (const ShellVerb& v : shell_verbs()) std::filesystem::remove(applications(folders) / v.file, ec);
    // Stored before the query, so the lists are cleaned up whatever the query then says.
    const bool unlisted = associate(false, folders);
    return unlisted && !query_shell_verb(folders);
  }
  if (program.empty()) return false;
  bool ok = true;
  for (const ShellVerb& v : shell_verbs()) {
    DesktopEntry entry = verb_entry(v, program);
    const std::filesystem::path path = applications(folders) / v.file;
    // Read back: what the file manager will see must be what was meant.
    ok = write_entry(path, entry) && read_entry(path) == entry && ok;
  }
  // The lists are updated even after a failed entry, again because ok comes last.
  ok = associate(true, folders) && ok;
  return ok && query_shell_verb(folders);
}

bool register_shell_verb(bool add) {
  return register_shell_verb(add, program_path().value_or(std::filesystem::path()), UserFolders::current());
}

// Judges by the first verb's entry alone: it must be readable and have an Exec that is not empty.
// The "Open With" lists are not consulted.
bool query_shell_verb(const UserFolders& folders) {
  auto entry = read_entry(applications(folders) / shell_verbs().front().file);
  return entry && entry->find("Exec") && !entry->find("Exec")->empty();
}

bool query_shell_verb() { return query_shell_verb(UserFolders::current()); }

// Returns the stored command, so a caller can compare it with the one it expects. An entry with
// Hidden=true counts as absent, since that is how the desktop entry format marks an entry as
// deleted; a missing or empty Exec does too.
std::optional<std::string> autostart_registered(const UserFolders& folders) {
  auto entry = read_entry(autostart_path(folders));
  if (!entry) return std::nullopt;
  if (const std::string* hidden = entry->find("Hidden"); hidden && *hidden == "true") return std::nullopt;
  const std::string* exec = entry->find("Exec");
  if (!exec || exec->empty()) return std::nullopt;
  return *exec;
}

std::optional<std::string> autostart_registered() { return autostart_registered(UserFolders::current()); }

// Switching off succeeds when the file is already gone, because removing a missing file sets no
// error. Switching on replaces the whole entry, so a Hidden key in the old one disappears and a
// moved program gets its new path.
bool set_autostart(bool on, const std::filesystem::path& program, const UserFolders& folders) {
  if (!on) {
    std::error_code ec;
    std::filesystem::remove(autostart_path(folders), ec);
    return !ec;
  }
  if (program.empty()) return false;
  return write_entry(autostart_path(folders), DesktopEntry{{
                                                  {"Type", "Application"},
                                                  {"Name", std::string(kAppName)},
                                                  {"Exec", program_command(program, "--arka")},
                                                  {"Icon", std::string(kIconName)},
                                                  {"Terminal", "false"},
                                              }});
}

bool set_autostart(bool on) {
  return set_autostart(on, program_path().value_or(std::filesystem::path()), UserFolders::current());
}

}  // namespace kvd::browser
