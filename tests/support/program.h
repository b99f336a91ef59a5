#pragma once
// The real windowed program under a test's X server: its settings, its start and
// end, and its rows as the control channel lists them.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "gui/store/settings.h"

namespace kvd::test {

inline constexpr const char* kProgramTitle = "Marlune Download Manager";

// English, downloads into `downloads` without the information dialog, the local API
// on (the tests list rows through it) and no sleep inhibitor.
store::Settings program_settings(const std::filesystem::path& downloads);

// Runs xdotool with `args`; its exit status.
int xdotool(const std::vector<std::string>& args);

// xdotool's answer, one item per line; `scratch` holds its output file.
std::vector<std::string> xdotool_lines(const std::vector<std::string>& args, const std::filesystem::path& scratch);

// Puts `text` on the clipboard as another program's copy does: xclip takes the
// clipboard and serves it until something else takes it. True once the clipboard
// gives the text back; `scratch` holds the text.
bool copy_with_xclip(const std::filesystem::path& scratch, const std::string& text);

struct RealProgram {
  std::filesystem::path program;  // the executable
  std::filesystem::path data;     // its data folder (KVD_DATA_DIR)
  pid_t pid = -1;

  // Starts it with `args` and waits until its window shows and its control channel
  // answers; its output goes to `log`.
  bool start(const std::filesystem::path& log, const std::vector<std::string>& args = {});
  // The same, waiting only for the control channel.
  bool launch(const std::filesystem::path& log, const std::vector<std::string>& args = {});
  // Another start on the same data folder, which hands `args` to the running one and
  // ends; its exit status once it ended, or -1.
  int start_again(const std::vector<std::string>& args, const std::filesystem::path& log = "/dev/null") const;
  // SIGTERM; the exit status, or -1 for an end by a signal.
  int terminate();
  // Waits for its end; the exit status, or -1 for an end by a signal.
  int wait_exit();
  ~RealProgram();
  // The program's rows as "list" gives them; empty when it does not answer.
  std::vector<json::Value> rows() const;
  // The X ids of its windows titled as the program's main window.
  std::vector<std::string> windows(bool visible_only = true) const;
  // Its main window's X id, focused with the pointer inside it at (`x`, `y`), where
  // keys and clicks reach it; empty when it shows none.
  std::string focus(int x, int y) const;
  // Where its main window's top-left corner is on the screen.
  std::optional<std::pair<int, int>> origin() const;
};

}  // namespace kvd::test
