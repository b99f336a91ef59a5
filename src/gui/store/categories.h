#pragma once
// File categories by extension: compressed, documents, music, programs, video, other.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvd::store {

// Extension lists of categories 0..4; category 5 (other) has none.
using CategoryTable = std::array<std::string, 5>;

inline constexpr std::uint8_t kCategoryOther = 5;

CategoryTable default_category_table();

// Publishes the lists that category_of consults, for every thread.
void set_category_table(const CategoryTable& table);
// Moves on with every publication: what keeps categories keys on it.
std::uint64_t category_table_revision();

// The category index (0..5) of a file name or path.
std::uint8_t category_of(std::string_view name);

}  // namespace kvd::store
