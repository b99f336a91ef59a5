#pragma once
// The console downloader: switches, texts and the run of one download.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "download/options.h"

namespace kvd::cli {

struct Args {
  std::optional<std::string> address;
  std::optional<std::string> output;
  DownloadOptions options;
  bool help = false;
};

// The user agent this program sends.
inline constexpr const char* USER_AGENT = "MarluneDownloadManager/0.2.14-zevu";

Args parse_args(std::span<const std::string> args);

// "1.5 KB": one decimal, units up to TB.
std::string human_size(double bytes);

// Where the file goes. Without -o an existing file is never replaced: the
// first free "name (n).ext" beside it is taken.
std::filesystem::path destination(const std::optional<std::string>& output, const std::string& probed_name);

// "name (n).ext" for n >= 1; the name itself for 0.
std::string numbered_name(const std::string& name, unsigned n);

// The whole program; gives the exit code.
int cli_main(std::span<const std::string> args);

}  // namespace kvd::cli
