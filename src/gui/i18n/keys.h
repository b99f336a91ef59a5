#pragma once
// The catalogue of translation keys that every built-in language carries.
#include <array>
#include <string_view>

namespace kvd {

extern const std::array<std::string_view, 617> TRANSLATION_KEYS;

}  // namespace kvd
