#pragma once
// The clipboard's text as the program takes it, whatever the toolkit hands over.
#include <cstddef>
#include <string>
#include <string_view>

namespace kvd::winsys {

inline constexpr std::size_t kClipboardUnits = 65536;

// Up to the first NUL and at most `units` UTF-16 units (a character above U+FFFF
// counts two and is never split), invalid UTF-8 replaced by U+FFFD.
std::string clipboard_cut(std::string_view text, std::size_t units = kClipboardUnits);

}  // namespace kvd::winsys
