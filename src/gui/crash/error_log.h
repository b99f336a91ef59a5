#pragma once
// The download-error log hata_gunlugu.jsonl: the newest 50 failed downloads, each
// the moment, the server's host and the scrubbed error text, one compact JSON
// object per line, oldest first. Read and written by the user-interface thread only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kvd::crash {

struct HataKaydi {
  std::uint64_t zaman = 0;
  std::string sunucu;
  std::string hata;
  static const json::Record<HataKaydi>& json_record();
  friend bool operator==(const HataKaydi&, const HataKaydi&) = default;
};

std::filesystem::path error_log_path(const std::filesystem::path& data);

// The host part of an address without parsing it as a URL: after "://", before
// the first "/", "?" or "#", after the last "@"; a bracketed IPv6 literal keeps
// its brackets, otherwise the port goes; ASCII lower case, at most 120 characters.
std::string error_log_host(std::string_view address);

// Appends one entry (the file rewritten whole, in place, keeping the newest 50);
// never creates the data folder and never reports a failure.
void log_download_error(const std::filesystem::path& data, std::string_view address, std::string_view error,
                        std::uint64_t unix_now);

// The entries in file order; lines that do not parse are left out; empty when
// the file is missing, unreadable or not UTF-8.
std::vector<HataKaydi> read_error_log(const std::filesystem::path& data);

}  // namespace kvd::crash
