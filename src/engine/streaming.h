#pragma once
// The streaming engine as the probe and the dispatcher see it. The engine only
// declares what it calls; the HLS and DASH folders provide it and register at
// start-up. An address of a kind nobody provides ends with a keyed error.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "download/options.h"

namespace kvd {

// What the probe learns from an address that looks like an HLS playlist.
struct HlsProbe {
  bool ended = true;  // a finished recording
  bool stream = true;  // false: no playlist we can use there; the address is probed as a file
};

struct HlsEngine {
  // An error is the probe's own: a protection we cannot decrypt, a stop, or any failure
  // after the address was read as a master playlist (a stream, whose text is no download).
  Result<HlsProbe> (*probe)(const std::string& url, const DownloadOptions& options, std::stop_token stop);
  Status (*download)(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                     Progress& progress);
};

struct DashEngine {
  // The output name for the proposed `name`.
  Result<std::string> (*probe)(const std::string& url, const DownloadOptions& options, const std::string& name,
                               std::stop_token stop);
  Status (*download)(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                     Progress& progress);
};

// The providers register once, before any download starts; the engine keeps the pointer.
void provide_hls(const HlsEngine* engine);
void provide_dash(const DashEngine* engine);

// Nothing when no HLS or DASH engine is registered.
std::optional<Result<HlsProbe>> probe_hls(const std::string& url, const DownloadOptions& options,
                                          std::stop_token stop = {});
std::optional<Result<std::string>> probe_dash(const std::string& url, const DownloadOptions& options,
                                              const std::string& name, std::stop_token stop = {});

Status download_hls(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                    Progress& progress);
Status download_dash(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                     Progress& progress);

// err.hls_bad / err.dash_bad saying the engine is missing.
Error streaming_missing(bool dash);

}  // namespace kvd
