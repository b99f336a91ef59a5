#pragma once
// Reading a ZIP archive on a web server through range requests: listing its
// central directory and fetching, unpacking and checking single entries.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "download/options.h"

namespace kvd::zip {

// One entry as the central directory gives it (the settings store keeps the same fields).
struct Entry {
  std::string name;  // UTF-8 (invalid bytes replaced), "\" turned into "/"
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  // bit 0: encrypted
  std::uint32_t crc = 0;
  std::uint64_t comp_size = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // of the local header
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The bytes [first, last] of the address; fewer when the body ends early. A status
// other than 206 is err.zip_no_range. A set `stop` ends the request with Error::cancelled().
Result<std::string> zip_range_get(std::string_view url, const DownloadOptions& options, std::uint64_t first,
                                  std::uint64_t last, std::stop_token stop = {});

// The directory's records in order, up to the first bytes that are not one.
Result<std::vector<Entry>> parse_central_directory(std::string_view bytes);

Error zip64_end_error();

// Where the central directory lies in the archive.
struct DirectoryPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const DirectoryPlace&, const DirectoryPlace&) = default;
};

// What the end records in the archive's tail say: the directory's place, or the offset of
// a ZIP64 end record that lies before the tail and must be read first (read_zip64_record).
struct TailRecords {
  std::optional<DirectoryPlace> directory;
  std::optional<std::uint64_t> zip64_record;
};
// `tail` holds the archive's bytes from `tail_start` on (fewer when the server sent less).
Result<TailRecords> read_tail_records(std::string_view tail, std::uint64_t tail_start);
// The 56 bytes of a ZIP64 end record read from before the tail; zip64_end_error() when
// they are fewer or without its signature.
Result<DirectoryPlace> read_zip64_record(std::string_view record);

std::filesystem::path append_part_suffix(const std::filesystem::path& path);

// Pulls up to out.size() bytes of the entry's compressed data; 0 at the end.
using BodyRead = std::function<Result<std::size_t>(std::span<char> out)>;

// Unpacks one entry into `temporary` and checks its length and CRC. Stops with
// err.zip_crc as soon as the output passes the declared size.
Status extract_zip_entry(const BodyRead& body, const std::filesystem::path& temporary, const Entry& entry,
                         Progress& progress);

// The archive's entries, given what the probe said of the address: at most three range
// requests. FTP addresses, an unknown size or no range support give err.zip_no_range.
Result<std::vector<Entry>> list_remote_zip(const std::string& url, const DownloadOptions& options,
                                           std::optional<std::uint64_t> size, bool ranges);

// Fetches one entry's data with one range request and writes the unpacked file to `dest`.
Status fetch_zip_entry(const std::string& url, const DownloadOptions& options, const Entry& entry,
                       const std::filesystem::path& dest, Progress& progress);

}  // namespace kvd::zip
