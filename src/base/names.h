#pragma once
// File names, server dates and address tests: small pure helpers that turn what
// a server or a user says into something we can store and compare. None of them
// fails; lengths are counted in Unicode code points (and a name's also in bytes).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvd {

// A non-empty file name that is safe on Windows too: the nine reserved
// characters and all control characters become "_", white space then dots are
// trimmed from both ends, "indirme.bin" stands in for nothing, and the result
// is limited and guarded.
std::string sanitize_file_name(std::string_view text);

// At most 180 characters and 231 UTF-8 bytes (cut at a character boundary, so that the
// working files and a " (n)" beside it stay within Linux's 255 bytes), keeping an
// extension of up to 16 characters, then guard_reserved_name.
std::string limit_file_name(std::string name);

// "_" + name when the stem is a Windows device name (CON, COM1, LPT², ...), so
// the file stays usable when the folder is copied to Windows.
std::string guard_reserved_name(std::string name);

// %XX escapes to bytes ("+" stays), then the bytes as UTF-8 with every invalid
// sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);
// The bytes alone, for text in another charset.
std::string percent_decode_bytes(std::string_view text);

// Starts with http://, https://, ftp://, ftps:// or ftpes:// in any letter case.
bool is_download_url(std::string_view text);

// 1..12 from the first three letters of an English month name, any case.
std::optional<unsigned> month_from_name(std::string_view text);

// Seconds since 1970-01-01 UTC of a proleptic Gregorian date; nothing for
// fields out of range or a moment before 1970. A day past the month's end
// rolls into the next month.
std::optional<std::int64_t> civil_to_unix(std::int64_t year, std::uint32_t month, std::uint32_t day,
                                          std::uint32_t hour, std::uint32_t minute, std::uint32_t second);

// The three HTTP date forms (RFC 1123, RFC 850, asctime), taken as UTC.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// "<stem>.mp4", the stem being the name before its last "." ("video" when empty).
std::string hls_output_name(std::string_view name);

}  // namespace kvd
