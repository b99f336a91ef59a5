#pragma once
// The program's command line: the switches that do one job before any window
// exists, and the file-manager switches that become control requests, sent to
// the running program or put into this one's own inbox.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/protocol.h"

namespace kvd::startup {

using Args = std::span<const std::string>;

// Switches are whole arguments, compared byte for byte; a switch with a value
// takes the next argument, whatever it looks like, and in the last place has none.
// The first occurrence that has a value.
std::optional<std::string> switch_value(Args args, std::string_view name);
// The value of every occurrence, in order.
std::vector<std::string> switch_values(Args args, std::string_view name);
bool has_switch(Args args, std::string_view name);

// What start-up does before the single-instance hand-off; only one of the first two.
struct StartJob {
  enum class Kind : std::uint8_t { None, WriteIcons, InstallBrowser } kind = Kind::None;
  std::filesystem::path icon_folder;        // WriteIcons; empty: the current folder
  std::optional<std::uint32_t> wait_for;    // "--guncellendi": the process to wait for first
};
StartJob read_start_job(Args args);

// One address gives "add", more give "bulk" (joined by LF), none gives "noclip".
Request make_ipc_request(const std::vector<std::string>& urls, const std::string& folder);

// "--buraya" (clipboard links into a folder), else "--liste" (a list file), else
// "--kisayol" (an Internet Shortcut or a link .desktop file): at most one request.
std::vector<Request> args_to_requests(Args args, const std::function<std::optional<std::string>()>& clipboard);

// The file as text (invalid UTF-8 replaced); empty when missing, unreadable or
// above 8 MiB.
std::string read_text_file(const std::filesystem::path& path);

// The address of a shortcut's first "URL=" line; empty when it has none usable.
std::string shortcut_url(std::string_view text);

}  // namespace kvd::startup
