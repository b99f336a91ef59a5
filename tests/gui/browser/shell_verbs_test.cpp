// Verbs and autostart as desktop entries in a private tree, read back as a desktop would.
#include "gui/browser/shell_verbs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>

#include "gui/browser/mime_apps.h"
#include "gui/i18n/i18n.h"
#include "support/files.h"
#include "support/process.h"

namespace kvd::browser {
namespace {

// The user's folders in a private tree, and a private system folder; the
// environment points at them, so GIO and xdg-mime see this desktop alone.
struct Tree : ::testing::Test {
  test::TempDir root{"kvd-verbs"};
  UserFolders folders{root / "data", root / "home", root / "home" / ".config", root / "home" / ".local" / "share"};
  std::map<std::string, std::optional<std::string>> kept;

  void set(const char* name, const std::string& value) {
    if (!kept.contains(name)) kept[name] = getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt;
    setenv(name, value.c_str(), 1);
  }
  void SetUp() override {
    std::filesystem::create_directories(root / "system" / "applications");
    set("HOME", folders.home.string());
    set("XDG_CONFIG_HOME", folders.config.string());
    set("XDG_DATA_HOME", folders.data_home.string());
    set("XDG_DATA_DIRS", (root / "system").string());
    set("XDG_CONFIG_DIRS", (root / "etc").string());
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  void TearDown() override {
    for (const auto& [name, value] : kept)
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
  }
};

// The Exec line as a desktop splits it: quoted arguments with their escapes undone.
std::vector<std::string> split_exec(std::string_view exec) {
  std::vector<std::string> args;
  std::string cur;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) cur += exec[++i];
      else if (c == '"') quoted = false;
      else cur += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      if (any) args.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) args.push_back(cur);
  for (auto& a : args) {  // %% is a literal percent sign
    std::string out;
    for (std::size_t i = 0; i < a.size(); ++i) {
      out += a[i];
      if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') ++i;
    }
    a = out;
  }
  return args;
}

TEST(DesktopEntry, ValuesAndProgramPathsSurviveTheRoundTrip) {
  const std::string awkward = "/opt/My Apps/a\"b`c$d\\e%f\tg/MarluneDownloadManager";
  DesktopEntry e{{{"Name", " leading space, tab\there\nnew line \\ back"},
                  {"Exec", program_command(awkward, "--arka")}}};
  std::string text = write_desktop_entry(e);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  auto back = read_desktop_entry("# comment\n[Other]\nName=x\n" + text + "Name[de]=y\n[Later]\nExec=z\n");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, e);
  EXPECT_EQ(split_exec(*back->find("Exec")), (std::vector<std::string>{awkward, "--arka"}));
  EXPECT_FALSE(read_desktop_entry("Name=x\n").has_value());
}

TEST_F(Tree, RegisterReadsBackAndRemoveLeavesNothing) {
  Tree& t = *this;
  const std::filesystem::path program = "/opt/Marlune Apps/MarluneDownloadManager";
  EXPECT_FALSE(query_shell_verb(t.folders));
  EXPECT_TRUE(register_shell_verb(false, program, t.folders));  // nothing there: removed all the same
  ASSERT_TRUE(register_shell_verb(true, program, t.folders));
  EXPECT_TRUE(query_shell_verb(t.folders));
  const auto apps = t.folders.data_home / "applications";
  auto list = read_desktop_entry(test::read_file(apps / shell_verbs()[0].file)).value();
  EXPECT_EQ(split_exec(*list.find("Exec")), (std::vector<std::string>{program.string(), "--liste", "%f"}));
  auto url = read_desktop_entry(test::read_file(apps / shell_verbs()[1].file)).value();
  EXPECT_EQ(split_exec(*url.find("Exec")), (std::vector<std::string>{program.string(), "--kisayol", "%f"}));
  EXPECT_EQ(*url.find("NoDisplay"), "true");
  auto folder = read_desktop_entry(test::read_file(apps / "marlune-download-manager-folder.desktop")).value();
  EXPECT_EQ(split_exec(*folder.find("Exec")), (std::vector<std::string>{program.string(), "--buraya", "%f"}));
  EXPECT_EQ(*folder.find("Name"), tr("kabuk.here"));
  // Each joins its type's "Open With" list; no entry names a type it would open by default.
  const std::string mimeapps = test::read_file(t.folders.config / "mimeapps.list");
  const std::pair<const char*, const char*> listed[] = {
      {"text/plain", "marlune-download-manager-list.desktop"},
      {"application/x-mswinurl", "marlune-download-manager-url.desktop"},
      {"inode/directory", "marlune-download-manager-folder.desktop"}};
  for (const auto& [mime, id] : listed) {
    EXPECT_EQ(added_associations(mimeapps, mime), std::vector<std::string>{id}) << mime;
    EXPECT_EQ(read_desktop_entry(test::read_file(apps / id))->find("MimeType"), nullptr) << id;
  }

  // An older program path is rewritten by the next registration.
  ASSERT_TRUE(register_shell_verb(true, "/usr/bin/MarluneDownloadManager", t.folders));
  url = read_desktop_entry(test::read_file(apps / shell_verbs()[1].file)).value();
  EXPECT_EQ(split_exec(*url.find("Exec")).front(), "/usr/bin/MarluneDownloadManager");

  EXPECT_TRUE(register_shell_verb(false, program, t.folders));
  EXPECT_FALSE(query_shell_verb(t.folders));
  EXPECT_TRUE(std::filesystem::is_empty(apps));
  EXPECT_FALSE(std::filesystem::exists(t.folders.config / "mimeapps.list")) << "it held nothing else";
}

// The user's own lines of mimeapps.list stay; ours join lists after theirs and leave
// them again.
TEST(MimeApps, OurNamesComeAndGoAndEverythingElseStays) {
  const std::vector<Association> ours = {{"text/plain", "ours-list.desktop"}, {"inode/directory", "ours-folder.desktop"}};
  struct Case {
    const char* what;
    std::string before, added;
  } cases[] = {
      {"no file", "", "[Added Associations]\ntext/plain=ours-list.desktop;\ninode/directory=ours-folder.desktop;\n"},
      {"other groups only",
       "[Default Applications]\ntext/plain=gedit.desktop;\n",
       "[Default Applications]\ntext/plain=gedit.desktop;\n\n[Added Associations]\n"
       "text/plain=ours-list.desktop;\ninode/directory=ours-folder.desktop;\n"},
      {"lists of the user's, a comment, spaces, a later group",
       "# mine\n[Added Associations]\ntext/plain = kate.desktop;mousepad.desktop\nimage/png=gimp.desktop;\n\n"
       "[Removed Associations]\ninode/directory=code.desktop;\n",
       "# mine\n[Added Associations]\ntext/plain=kate.desktop;mousepad.desktop;ours-list.desktop;\nimage/png=gimp.desktop;\n"
       "inode/directory=ours-folder.desktop;\n\n[Removed Associations]\ninode/directory=code.desktop;\n"},
      {"listed already", "[Added Associations]\ntext/plain=ours-list.desktop;\ninode/directory=ours-folder.desktop;\n",
       "[Added Associations]\ntext/plain=ours-list.desktop;\ninode/directory=ours-folder.desktop;\n"},
  };
  for (const auto& c : cases) {
    const std::string added = with_associations(c.before, ours, true);
    EXPECT_EQ(added, c.added) << c.what;
    EXPECT_EQ(with_associations(added, ours, true), added) << c.what << ": added twice";
    const std::string removed = with_associations(added, ours, false);
    for (const char* mime : {"text/plain", "inode/directory"})
      for (const auto& id : added_associations(removed, mime)) EXPECT_FALSE(id.starts_with("ours")) << c.what;
  }
  const std::string theirs =
      "# mine\n[Added Associations]\ntext/plain = kate.desktop;mousepad.desktop\nimage/png=gimp.desktop;\n\n"
      "[Removed Associations]\ninode/directory=code.desktop;\n";
  EXPECT_EQ(with_associations(with_associations(theirs, ours, true), ours, false),
            "# mine\n[Added Associations]\ntext/plain=kate.desktop;mousepad.desktop;\nimage/png=gimp.desktop;\n\n"
            "[Removed Associations]\ninode/directory=code.desktop;\n");
  EXPECT_EQ(with_associations(with_associations("", ours, true), ours, false), "");

  // The type's opener goes first on a list of ours alone, never before the user's.
  const std::vector<Association> behind = {{"text/plain", "ours-list.desktop", "editor.desktop"},
                                           {"inode/directory", "ours-folder.desktop", "files.desktop"}};
  EXPECT_EQ(with_associations("[Added Associations]\ntext/plain=kate.desktop;\n", behind, true),
            "[Added Associations]\ntext/plain=kate.desktop;ours-list.desktop;\n"
            "inode/directory=files.desktop;ours-folder.desktop;\n");
  EXPECT_EQ(with_associations("[Added Associations]\ntext/plain=kate.desktop;ours-list.desktop;\n", behind, true),
            "[Added Associations]\ntext/plain=kate.desktop;ours-list.desktop;\n"
            "inode/directory=files.desktop;ours-folder.desktop;\n");
}

// A desktop with a file manager and a text editor installed and no default named
// anywhere, as under a bare window manager: with the system's list of the types
// its programs open (desktop-file-utils keeps one), or without it.
struct Desktop : Tree {
  void install(bool listed) {
    const auto apps = root / "system" / "applications";
    test::write_file(apps / "files.desktop",
                     "[Desktop Entry]\nType=Application\nName=Files\nExec=/bin/true %U\nMimeType=inode/directory;\n");
    test::write_file(apps / "editor.desktop",
                     "[Desktop Entry]\nType=Application\nName=Editor\nExec=/bin/true %F\nMimeType=text/plain;\n");
    if (listed) test::write_file(apps / "mimeinfo.cache", "[MIME Cache]\ninode/directory=files.desktop;\ntext/plain=editor.desktop;\n");
  }
  std::string output_of(const std::vector<std::string>& argv) {
    const auto out = root / "out.txt";
    std::filesystem::remove(out);
    test::run_program(argv, out);
    return std::filesystem::exists(out) ? test::read_file(out) : "";
  }
  // What xdg-open opens the type with.
  std::string xdg_default(const std::string& mime) { return output_of({"xdg-mime", "query", "default", mime}); }
  // GIO's file managers: what opens the type, and what "Open With" offers.
  std::string gio_default(const std::string& mime) {
    const std::string all = output_of({"gio", "mime", mime});
    return all.substr(0, all.find('\n'));
  }
  std::string open_with(const std::string& mime) {
    const std::string all = output_of({"gio", "mime", mime});
    const auto from = all.find("Recommended applications:");
    return from == std::string::npos ? "" : all.substr(from);
  }
  void verbs_are_on_open_with_and_never_the_default_opener(bool listed);
};

// One desktop per test: GIO reads the folders once per process.
void Desktop::verbs_are_on_open_with_and_never_the_default_opener(bool listed) {
  // GIO offers only programs whose file is there.
  const auto program = root / "Marlune Apps" / "MarluneDownloadManager";
  test::write_file(program, "#!/bin/sh\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  install(listed);
  std::map<std::string, std::string> xdg, gio;
  for (const ShellVerb& v : shell_verbs()) xdg[v.mime] = xdg_default(v.mime), gio[v.mime] = gio_default(v.mime);
  ASSERT_NE(xdg["inode/directory"].find("files.desktop"), std::string::npos) << xdg["inode/directory"];
  ASSERT_NE(xdg["text/plain"].find("editor.desktop"), std::string::npos) << xdg["text/plain"];

  ASSERT_TRUE(register_shell_verb(true, program, folders));
  // Registered again at the next start: still nothing else changes.
  ASSERT_TRUE(register_shell_verb(true, program, folders));
  for (const ShellVerb& v : shell_verbs()) {
    EXPECT_EQ(xdg_default(v.mime), xdg[v.mime]) << v.mime;
    EXPECT_NE(open_with(v.mime).find(v.file), std::string::npos) << v.mime << "\n" << output_of({"gio", "mime", v.mime});
  }
  // Where GIO knows another program for the type, that one still opens it.
  if (listed) {
    for (const char* mime : {"inode/directory", "text/plain"}) EXPECT_EQ(gio_default(mime), gio[mime]) << mime;
  }

  ASSERT_TRUE(register_shell_verb(false, program, folders));
  for (const ShellVerb& v : shell_verbs()) {
    EXPECT_EQ(xdg_default(v.mime), xdg[v.mime]) << v.mime;
    EXPECT_EQ(open_with(v.mime).find(v.file), std::string::npos) << v.mime;
  }
}

TEST_F(Desktop, WithoutTheListOfTypesTheVerbsAreOnOpenWithAndNeverTheDefaultOpener) {
  verbs_are_on_open_with_and_never_the_default_opener(false);
}

TEST_F(Desktop, WithTheListOfTypesTheVerbsAreOnOpenWithAndNeverTheDefaultOpener) {
  verbs_are_on_open_with_and_never_the_default_opener(true);
}

TEST_F(Tree, AFolderThatCannotBeWrittenGivesFalse) {
  Tree& t = *this;
  std::filesystem::create_directories(t.folders.data_home);
  test::write_file(t.folders.data_home / "applications", "a file, not a folder");
  EXPECT_FALSE(register_shell_verb(true, "/usr/bin/MarluneDownloadManager", t.folders));
  EXPECT_FALSE(register_shell_verb(true, "", t.folders));
}

TEST_F(Tree, AutostartOnGivesTheQuotedProgramAndArkaOffGivesNothing) {
  Tree& t = *this;
  EXPECT_EQ(autostart_registered(t.folders), std::nullopt);
  const std::filesystem::path program = "/opt/Marlune Apps/MarluneDownloadManager";
  ASSERT_TRUE(set_autostart(true, program, t.folders));
  EXPECT_EQ(autostart_registered(t.folders), "\"/opt/Marlune Apps/MarluneDownloadManager\" --arka");
  const auto file = t.folders.config / "autostart" / "marlune-download-manager.desktop";
  // The desktop's own switch for an autostart entry.
  test::write_file(file, test::read_file(file) + "Hidden=true\n");
  EXPECT_EQ(autostart_registered(t.folders), std::nullopt);
  ASSERT_TRUE(set_autostart(false, program, t.folders));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(autostart_registered(t.folders), std::nullopt);
}

}  // namespace
}  // namespace kvd::browser
