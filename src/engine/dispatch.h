#pragma once
// The engine's single entry for fetching one probed address into one file.
#include <filesystem>
#include <string>

#include "base/error.h"
#include "download/options.h"
#include "engine/probe.h"

namespace kvd {

Status download_dispatch(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                         Progress& progress, const ProbeInfo& probe);

}  // namespace kvd
