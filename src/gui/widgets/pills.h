#pragma once
// One value out of a short fixed list: adjacent pills read as one segmented bar,
// the chosen one filled with the accent colour.
#include <imgui.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gui/theme/color.h"

namespace kvd {

template <class T>
struct Choice {
  T value;
  std::string text;
};

// The pills of `texts` with `selected` chosen (-1: none); gives the index of a
// pill clicked in this frame that was not already chosen, else -1.
int choice_pills_index(const Palette& palette, int selected, std::span<const std::string> texts);

// The colour of text on the chosen pill.
Color on_accent_color(const Palette& palette);

// Edits `value` in place; true in the frame in which a click chose another value.
template <class T>
bool choice_pills(const Palette& palette, T& value, std::span<const Choice<T>> choices) {
  std::vector<std::string> texts;
  int selected = -1;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    texts.push_back(choices[i].text);
    if (selected < 0 && choices[i].value == value) selected = static_cast<int>(i);
  }
  int clicked = choice_pills_index(palette, selected, texts);
  if (clicked < 0) return false;
  value = choices[static_cast<std::size_t>(clicked)].value;
  return true;
}

// The three forms the pages use.
inline bool choice_pills(const Palette& p, std::uint8_t& v, std::span<const Choice<std::uint8_t>> c) {
  return choice_pills<std::uint8_t>(p, v, c);
}
inline bool choice_pills(const Palette& p, std::pair<bool, bool>& v, std::span<const Choice<std::pair<bool, bool>>> c) {
  return choice_pills<std::pair<bool, bool>>(p, v, c);
}
inline bool choice_pills(const Palette& p, std::uint64_t& v, std::span<const Choice<std::uint64_t>> c) {
  return choice_pills<std::uint64_t>(p, v, c);
}

}  // namespace kvd
