#pragma once
// The drag number fields of the Options pages: whole numbers within a range,
// shown with the page's own text (a suffix, two digits, "unlimited").
#include <cstdint>
#include <string>
#include <string_view>

#include "gui/store/rules.h"

namespace kvd::ui {

struct NumberEdit {
  bool changed = false;   // the value moved in this frame
  bool finished = false;  // a drag ended or the field lost the focus after an edit
};

// `shown` is the text the field displays for its current value. A width of 0
// fits the shown text within the room left; typed values are clamped into the range.
NumberEdit number_field(std::string_view id, std::uint64_t& value, std::uint64_t min, std::uint64_t max, float speed,
                        const std::string& shown, float width = 0, float height = 0);
NumberEdit number_field(std::string_view id, std::uint32_t& value, std::uint32_t min, std::uint32_t max, float speed,
                        const std::string& shown, float width = 0, float height = 0);
NumberEdit number_field(std::string_view id, std::uint8_t& value, std::uint8_t min, std::uint8_t max, float speed,
                        const std::string& shown, float width = 0, float height = 0);

// A time of day as an hour and a minute field, shown with two digits; true when
// either moved.
bool time_fields(std::string_view id, store::TimeOfDay& t, float width, float height);

// The value followed by the suffix ("15 s").
std::string with_suffix(std::uint64_t value, std::string_view suffix);

}  // namespace kvd::ui
