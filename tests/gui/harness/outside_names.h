#pragma once
// Names that ImGui or printf would read as something else: an id separator, an
// id of its own, format conversions. Every view that shows a name shows these whole.
#include <array>
#include <string_view>

namespace kvd::test {

inline constexpr std::array<std::string_view, 4> kOutsideNames = {"a##b", "c###d", "e%sf", "g%nh"};

}  // namespace kvd::test
