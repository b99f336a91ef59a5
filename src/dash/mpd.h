#pragma once
// MPEG-DASH manifests as data: one on-demand period, the best video and audio
// representation, the WebVTT subtitle sets. Pure text in, data out.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hls/playlist.h"

struct _xmlNode;

namespace kvd::dash {

// An element of the parsed document; valid while the document lives.
using Element = const _xmlNode*;

struct DashTrack {
  hls::MediaPlaylist playlist;
  std::string mime_type;  // ASCII lower case
  std::string codecs;     // as written
  std::uint64_t bandwidth = 0;
  bool is_audio = false;
};

struct DashSubtitle {
  std::string lang;
  hls::MediaPlaylist playlist;
};

struct DashManifest {
  std::optional<DashTrack> video;
  std::optional<DashTrack> audio;
  std::vector<DashSubtitle> subtitles;
};

inline constexpr std::size_t MAX_SUBTITLES = 12;

struct DurationUnit {
  char letter;
  double seconds;
};
inline constexpr std::array<DurationUnit, 4> DATE_UNITS{
    {{'Y', 31536000.0}, {'M', 2592000.0}, {'W', 604800.0}, {'D', 86400.0}}};
inline constexpr std::array<DurationUnit, 3> TIME_UNITS{{{'H', 3600.0}, {'M', 60.0}, {'S', 1.0}}};

// `base` is the address the text came from, after redirects.
Result<DashManifest> parse_mpd(std::string_view text, std::string_view base);

// One half of an ISO 8601 duration (without "P" / "T"), added to `total`.
bool parse_iso_duration(std::string_view half, std::span<const DurationUnit> units, double& total);

// "PnYnMnWnDTnHnMnS" in seconds; nothing when it is not one.
std::optional<double> parse_duration_text(std::string_view text);

// The first child element with this local name.
Element child_element(Element element, std::string_view name);

// Every child element with this local name, in document order.
std::vector<Element> child_elements(Element element, std::string_view name);

// The first attribute with this local name; present with an empty value counts.
std::optional<std::string> attribute(Element element, std::string_view name);

// The local name of an element.
std::string_view local_name(Element element);

// The element's own base address, from its first BaseURL child.
std::string resolve_base_url(Element element, std::string_view parent);

std::string drm_system_name(Element protection);

}  // namespace kvd::dash
