#pragma once
// The resume record of a segment-list run: which leading items of the list are
// completely in the data file, and how long the file is with them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "hls/playlist.h"

namespace kvd::hls {

struct State {
  std::string url;
  std::string sig;
  std::uint64_t done = 0;
  std::uint64_t bytes = 0;

  friend bool operator==(const State&, const State&) = default;
  static const json::Record<State>& json_record();
};

// SHA-256 (hex) over each item's address, range and whether it has a key, the
// initialisation section first: any of these changing invalidates the data file.
std::string segment_signature(const MediaPlaylist& playlist);

// The text the signature is taken of.
std::string signature_text(const MediaPlaylist& playlist);

// Nothing when the file is missing, unreadable or lacks a field.
std::optional<State> read_hls_state(const std::filesystem::path& path);

// Written atomically; a failure is ignored (the run goes on, resuming less).
void write_hls_state(const std::filesystem::path& path, const State& state);

}  // namespace kvd::hls
