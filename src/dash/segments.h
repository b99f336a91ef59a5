#pragma once
// The segment addresses of one DASH representation: a template with a timeline,
// a numbered template, an explicit list, or the whole file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "dash/mpd.h"
#include "hls/playlist.h"

namespace kvd::dash {

// Representation, adaptation set, period: most specific first.
using Levels = std::array<Element, 3>;

Result<hls::MediaPlaylist> segment_list(const Levels& levels, std::string_view base,
                                        std::optional<double> duration);

Result<std::string> expand_segment_template(std::string_view text, std::string_view representation_id,
                                            std::uint64_t bandwidth, std::uint64_t number, std::uint64_t time);

// The attribute from the first template that carries it, or `fallback`.
Result<std::uint64_t> template_attr_u64(const std::vector<Element>& templates, std::string_view name,
                                        std::uint64_t fallback);

Result<std::int64_t> parse_repeat_count(std::optional<std::string_view> text);

// "first-last", both inclusive.
std::optional<hls::ByteRange> parse_media_range(std::string_view text);

}  // namespace kvd::dash
