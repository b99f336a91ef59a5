#pragma once
// The on/off switch of boolean settings: a pill-shaped track whose knob slides
// right and takes the accent colour when on.
#include <imgui.h>

#include <string_view>

#include "gui/theme/color.h"

namespace kvd {

inline const ImVec2 kToggleSize{38, 21};
inline constexpr float kToggleSeconds = 0.15f;

// True in the frame in which a click or the keyboard flipped `value`. `id` tells
// switches of one scope apart.
bool toggle_switch(const Palette& palette, bool& value, std::string_view id = "##toggle");

}  // namespace kvd
