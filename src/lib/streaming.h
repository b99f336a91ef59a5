#pragma once
// The streaming engine as the probe and the dispatcher see it. Until the
// HLS and DASH engines are built in, their addresses end with a keyed error.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/error.h"
#include "lib/options.h"

namespace kvd {

// What the probe learns from a playlist it could resolve.
struct HlsProbe {
  bool ended = true;  // a finished recording
};

// Nothing when the streaming engine is not built in.
std::optional<Result<HlsProbe>> probe_hls(const std::string& url, const DownloadOptions& options,
                                          const std::atomic<bool>* stop = nullptr);
// The output name of a DASH manifest, or nothing when the engine is not built in.
std::optional<Result<std::string>> probe_dash(const std::string& url, const DownloadOptions& options,
                                              const std::string& name, const std::atomic<bool>* stop = nullptr);

Status download_hls(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                    Progress& progress);
Status download_dash(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                     Progress& progress);

// err.hls_bad / err.dash_bad saying the engine is missing.
Error streaming_missing(bool dash);

}  // namespace kvd
