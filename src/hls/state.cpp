#include "hls/state.h"

#include "base/files.h"
#include "base/sha256.h"

namespace kvd::hls {

const json::Record<State>& State::json_record() {
  static const auto r = json::Record<State>("State")
                            .field("url", &State::url, json::required)
                            .field("sig", &State::sig, json::required)
                            .field("done", &State::done, json::required)
                            .field("bytes", &State::bytes, json::required);
  return r;
}

std::string signature_text(const MediaPlaylist& playlist) {
  std::string text;
  auto add = [&](const Segment& s) {
    text += s.url;
    text += '|';
    if (s.range)
      text += "Some((" + std::to_string(s.range->first) + ", " + std::to_string(s.range->second) + "))";
    else
      text += "None";
    text += s.key ? "|true\n" : "|false\n";
  };
  if (playlist.map) add(*playlist.map);
  for (const auto& s : playlist.segments) add(s);
  text += playlist.map ? "init=true" : "init=false";
  return text;
}

std::string segment_signature(const MediaPlaylist& playlist) { return sha256_hex(signature_text(playlist)); }

std::optional<State> read_hls_state(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto state = json::read<State>(*text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

void write_hls_state(const std::filesystem::path& path, const State& state) {
  (void)write_atomic(path, json::write(state));
}

}  // namespace kvd::hls
