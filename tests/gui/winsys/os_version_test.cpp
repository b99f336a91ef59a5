/*
 * Checks the one-line system text, both as put together from given os-release and kernel strings
 * and as the process reports it for itself.
 */
#include "gui/winsys/os_version.h"

#include <gtest/gtest.h>

namespace kvd::winsys {
namespace {

// Without a usable PRETTY_NAME the name falls back to Linux, and an empty kernel takes its
// parentheses with it.
TEST(VersionText, PrettyNameAndKernelRelease) {
  struct Case {
    const char* os_release;
    const char* kernel;
    const char* text;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "6.1.0-18-amd64",
       "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)"},
      {"PRETTY_NAME=Arch\n", "6.7.1", "Arch (6.7.1)"},
      {"PRETTY_NAME='Single quoted $x'\n", "5.15", "Single quoted $x (5.15)"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ now\"\r\n", "1", "Say \"hi\" \\ now (1)"},
      {"ID=alpine\n", "6.6", "Linux (6.6)"},
      {"", "6.6", "Linux (6.6)"},
      {"PRETTY_NAME=\"\"\n", "", "Linux"},
      {"  PRETTY_NAME=\"Indented\"  \nPRETTY_NAME_EXTRA=no\n", "2", "Indented (2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_text(c.os_release, c.kernel), c.text) << c.os_release;
}

TEST(VersionText, TheProcessValueNamesThisKernel) {
  const std::string& text = windows_version_text();
  // Equal addresses mean both calls return the same string object, not merely equal text.
  EXPECT_EQ(&text, &windows_version_text());
  EXPECT_TRUE(text.ends_with(")")) << text;
  EXPECT_FALSE(text.starts_with(" ")) << text;
}

}  // namespace
}  // namespace kvd::winsys
