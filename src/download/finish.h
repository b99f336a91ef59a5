#pragma once
// The last steps of every download: room on the disk before, the whole-file
// check and the move into place after.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/error.h"
#include "download/options.h"

namespace kvd {

// "1.5 GB" / "0.5 MB": the size texts of err.no_space.
std::string free_space_text(std::uint64_t bytes);

// Free bytes for the calling user in the folder, or nothing when unknown.
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)>;
std::optional<std::uint64_t> statvfs_free_bytes(const std::filesystem::path& folder);

// Asks about the nearest existing ancestor folder of `path` made absolute (a
// bare name asks about the current folder); when nothing can be asked, the check passes.
Status check_free_space(const std::filesystem::path& path, std::uint64_t needed,
                        const FreeSpaceQuery& query = statvfs_free_bytes);

// Makes the folder a file is to be written in, and any parent missing.
Status make_folder_of(const std::filesystem::path& path);

// Lowercase hexadecimal SHA-256 of a whole file, read in 1 MiB chunks.
Result<std::string> sha256_file(const std::filesystem::path& path);

// True when `expected` (trimmed) equals `actual` ignoring ASCII case.
bool sha256_matches(std::string_view expected, std::string_view actual);

// Whether a move into place may take the name from what stands there.
enum class Replace { yes, no };

// Puts a finished file, or a folder of them, at `to`: what `from` holds is flushed
// to the disk first (every file and folder inside a folder; links are not
// followed), then it is renamed in one step, over what stands at `to` or, with
// Replace::no, only while nothing does (EEXIST otherwise), and the folders it left
// and entered are flushed after. A power cut finds the old or the new, whole, and a
// row the list keeps as done names a file that is there.
Status move_into_place(const std::filesystem::path& from, const std::filesystem::path& to,
                       Replace replace = Replace::yes);

// Checks options.sha256 (using known_hash when given) and moves `working` over
// `dest` (move_into_place): an old destination survives any failure.
Status finish_download(const std::filesystem::path& working, const std::filesystem::path& dest,
                       const DownloadOptions& options, const std::optional<std::string>& known_hash);

// For a file its maker (a remux, a merge) has flushed: its name is flushed too
// before the files it was made from are deleted, so a power cut leaves one or the
// other whole. Then it is finished as above.
Status finish_made_file(const std::filesystem::path& made, std::initializer_list<std::filesystem::path> sources,
                        const std::filesystem::path& dest, const DownloadOptions& options);

}  // namespace kvd
