#pragma once
// File-manager verbs and autostart as XDG desktop entries. A verb is a hidden
// application entry on a MIME type's "Open With" list (mimeapps.list), never its
// default opener: text files start the program with --liste, Internet Shortcuts
// with --kisayol, folders with --buraya. A folder's background has no portable verb.
// Autostart is an entry in ~/.config/autostart that starts the program with --arka.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/browser/desktop_entry.h"
#include "gui/browser/user_folders.h"

namespace kvd::browser {

struct ShellVerb {
  std::string file;      // the entry's file name in <data_home>/applications
  std::string text_key;  // its menu text
  std::string mime;      // the type whose "Open With" list it joins
  std::string option;    // the switch before the file
};

const std::vector<ShellVerb>& shell_verbs();

// The entry of one verb for the given program path, menu text in the current language.
DesktopEntry verb_entry(const ShellVerb& verb, const std::filesystem::path& program);

// Adds (writes every entry and lists it for its type, then reads both back) or
// removes them; true when the verbs are then present or absent as asked.
bool register_shell_verb(bool add, const std::filesystem::path& program, const UserFolders& folders);
bool register_shell_verb(bool add);
// The first verb's entry is there and starts a program.
bool query_shell_verb(const UserFolders& folders);
bool query_shell_verb();

// The autostart entry's command line ("<program>" --arka), or nothing when there
// is none or it is switched off (Hidden=true).
std::optional<std::string> autostart_registered(const UserFolders& folders);
std::optional<std::string> autostart_registered();
// Writes or removes the autostart entry; true when done.
bool set_autostart(bool on, const std::filesystem::path& program, const UserFolders& folders);
bool set_autostart(bool on);

// The command line that starts the program with an option: "<program>" <option>.
std::string program_command(const std::filesystem::path& program, std::string_view option);

}  // namespace kvd::browser
