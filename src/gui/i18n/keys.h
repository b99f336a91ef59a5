#pragma once
// The catalogue of translation keys that every built-in language carries.
#include <span>
#include <string_view>

namespace kvd {

// Its size follows the list itself, so two changes that each add a key still build.
extern const std::span<const std::string_view> TRANSLATION_KEYS;

}  // namespace kvd
