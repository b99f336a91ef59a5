#pragma once
// UTF-8 in and out for code that counts characters, not bytes.
#include <string>
#include <string_view>

namespace kvd {

// Decodes UTF-8; every invalid or cut-off sequence becomes one U+FFFD (the
// largest valid-looking start of a sequence counts as one), so any bytes decode.
std::u32string utf8_to_code_points(std::string_view bytes);

// Appends the UTF-8 form of one code point; surrogates and values past
// U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

std::string code_points_to_utf8(std::u32string_view text);

// The same bytes when they are valid UTF-8, else the text with every invalid
// sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// The text without Unicode white space at both ends, or at its end only.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_end_unicode_space(std::string_view text);

}  // namespace kvd
