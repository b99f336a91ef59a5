#pragma once
// The transfer of one address that is not a stream: ranged parts over several
// connections with resume, verification and repair, or a single stream when
// the server cannot serve ranges.
#include <filesystem>
#include <string>

#include "base/error.h"
#include "download/options.h"
#include "engine/probe.h"

namespace kvd {

Status download_segmented(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                          Progress& progress, const ProbeInfo& probe);

}  // namespace kvd
