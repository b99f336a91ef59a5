/*
 * Gives a completed data file its final name, remuxing a transport stream to MP4 when the
 * destination asks for it. If the remux does not succeed, the stream is kept under a free .ts
 * name, and that name goes into the shared progress for callers that place files beside the
 * result.
 */
#include "hls/finish.h"

#include "base/files.h"
#include "download/finish.h"
#include "hls/vtt.h"
#include "ts2mp4/ts_to_mp4.h"

namespace kvd::hls {

namespace {
bool exists_any(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as taken. An error other than
  // absence does too.
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}
}  // namespace

bool ends_in_mp4(const std::filesystem::path& dest) {
  std::string name = dest.filename().string();
  if (name.empty() || name == "..") return false;
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".mp4" is refused while "clip.MP4"
  // passes.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "mp4";
}

std::filesystem::path free_path(const std::filesystem::path& path) {
  if (!exists_any(path)) return path;
  std::string name = path.filename().string();
  std::string stem = file_stem(path);
  // The extension is whatever follows the stem, so with "a.ts" and "a (2).ts" taken the result is
  // "a (3).ts".
  std::string ext = name.size() > stem.size() ? name.substr(stem.size()) : std::string();
  for (unsigned n = 2;; ++n) {
    auto candidate = path.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists_any(candidate)) return candidate;
  }
}

Status finish_hls(const std::filesystem::path& data_path, const std::filesystem::path& dest, bool is_ts,
                  const DownloadOptions& options, Progress& progress) {
  if (!is_ts || !ends_in_mp4(dest)) return finish_download(data_path, dest, options, std::nullopt);
  const auto merge = path_with_suffix(dest, ".part.mp4");
  progress.merging.store(true);
  auto converted = media::remux_ts_file(data_path, merge);
  progress.merging.store(false);
  if (converted && *converted) return finish_made_file(merge, {data_path}, dest, options);
  // Not convertible (or the conversion failed): keep the transport stream.
  std::error_code ec;
  std::filesystem::remove(merge, ec);
  auto ts = dest;
  ts.replace_extension("ts");
  // Never replace a file that stands there: it is not ours.
  ts = free_path(ts);
  progress.set_final_dest(FinalDest{ts.string(), 0});
  return finish_download(data_path, ts, options, std::nullopt);
}

}  // namespace kvd::hls
