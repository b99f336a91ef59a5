// Verbs and autostart as desktop entries in a private tree, read back as a desktop would.
#include "gui/browser/shell_verbs.h"

#include <gtest/gtest.h>

#include "gui/i18n/i18n.h"
#include "support/files.h"

namespace kvd::browser {
namespace {

struct Tree {
  test::TempDir root{"kvd-verbs"};
  UserFolders folders{root / "data", root / "home", root / "home" / ".config", root / "home" / ".local" / "share"};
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

TEST(ShellVerbs, RegisterReadsBackAndRemoveLeavesNothing) {
  Tree t;
  const std::filesystem::path program = "/opt/Marlune Apps/MarluneDownloadManager";
  EXPECT_FALSE(query_shell_verb(t.folders));
  EXPECT_TRUE(register_shell_verb(false, program, t.folders));  // nothing there: removed all the same
  ASSERT_TRUE(register_shell_verb(true, program, t.folders));
  EXPECT_TRUE(query_shell_verb(t.folders));
  const auto apps = t.folders.data_home / "applications";
  auto list = read_desktop_entry(test::read_file(apps / shell_verbs()[0].file)).value();
  EXPECT_EQ(*list.find("MimeType"), "text/plain;");
  EXPECT_EQ(split_exec(*list.find("Exec")), (std::vector<std::string>{program.string(), "--liste", "%f"}));
  auto url = read_desktop_entry(test::read_file(apps / shell_verbs()[1].file)).value();
  EXPECT_EQ(*url.find("MimeType"), "application/x-mswinurl;");
  EXPECT_EQ(split_exec(*url.find("Exec")), (std::vector<std::string>{program.string(), "--kisayol", "%f"}));
  EXPECT_EQ(*url.find("NoDisplay"), "true");
  auto folder = read_desktop_entry(test::read_file(apps / "marlune-download-manager-folder.desktop")).value();
  EXPECT_EQ(*folder.find("MimeType"), "inode/directory;");
  EXPECT_EQ(split_exec(*folder.find("Exec")), (std::vector<std::string>{program.string(), "--buraya", "%f"}));
  EXPECT_EQ(*folder.find("Name"), tr("kabuk.here"));

  // An older program path is rewritten by the next registration.
  ASSERT_TRUE(register_shell_verb(true, "/usr/bin/MarluneDownloadManager", t.folders));
  url = read_desktop_entry(test::read_file(apps / shell_verbs()[1].file)).value();
  EXPECT_EQ(split_exec(*url.find("Exec")).front(), "/usr/bin/MarluneDownloadManager");

  EXPECT_TRUE(register_shell_verb(false, program, t.folders));
  EXPECT_FALSE(query_shell_verb(t.folders));
  EXPECT_TRUE(std::filesystem::is_empty(apps));
}

TEST(ShellVerbs, AFolderThatCannotBeWrittenGivesFalse) {
  Tree t;
  std::filesystem::create_directories(t.folders.data_home);
  test::write_file(t.folders.data_home / "applications", "a file, not a folder");
  EXPECT_FALSE(register_shell_verb(true, "/usr/bin/MarluneDownloadManager", t.folders));
  EXPECT_FALSE(register_shell_verb(true, "", t.folders));
}

TEST(Autostart, OnGivesTheQuotedProgramAndArkaOffGivesNothing) {
  Tree t;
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
