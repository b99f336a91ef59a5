#pragma once
// Taking addresses, paths and the user's login name out of a text before it
// leaves the machine in a crash report or the download-error log.
#include <string>
#include <string_view>

namespace kvd::crash {

inline constexpr std::string_view kAddressMark = "<adres>";
inline constexpr std::string_view kPathMark = "<yol>";
inline constexpr std::string_view kUserMark = "<kullanici>";

// The 13 characters trimmed off a word before it is looked at.
bool is_scrub_delimiter(char32_t c);

// The login name of this process: USER, else LOGNAME, else the password entry
// of the real user id; empty when none is known.
std::string current_user_name();

// Quoted runs, then words, that look like addresses or paths become the marks;
// then every occurrence of the user name (in any letter case) becomes
// "<kullanici>". A user name shorter than three characters is left alone.
std::string scrub_text(std::string_view text, std::string_view user_name);
// With the user name of this process.
std::string scrub_text(std::string_view text);

}  // namespace kvd::crash
