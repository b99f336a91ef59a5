#pragma once
// One WebVTT file beside the media file from the segments of a subtitle track.
// Best effort: any problem means no file, never an error for the download.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "download/options.h"

namespace kvd::hls {

inline constexpr std::size_t VTT_LIMIT = 16 * 1024 * 1024;

// Joins segment bodies into one document with one header.
std::string merge_vtt(const std::vector<std::string>& bodies);

// The letters, digits, "-" and "_" of a tag, at most 24; the track number when none.
std::string subtitle_tag(std::string_view tag, std::size_t index);

// The file name's text before its last "." ("video" when there is no name).
std::string file_stem(const std::filesystem::path& path);

// stem.tag.vtt, else stem.tag.2.vtt ... stem.tag.99.vtt (the last one is reused).
std::filesystem::path subtitle_path(const std::filesystem::path& media_path, std::string_view tag);

// `options` were given for the address `given_for`: each piece gets them by its own address.
void download_subtitles(const std::vector<std::string>& urls, const std::filesystem::path& media_path,
                        std::string_view tag, std::size_t index, const DownloadOptions& options,
                        std::string_view given_for, const Progress& progress);

}  // namespace kvd::hls
