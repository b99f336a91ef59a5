#pragma once
// Our colours (premultiplied sRGB bytes) in ImGui's forms (straight alpha).
#include <imgui.h>

#include "gui/theme/color.h"

namespace kvd {

ImU32 im_u32(Color c);
ImVec4 im_vec4(Color c);
Color from_im_u32(ImU32 c);
Color from_im_vec4(const ImVec4& c);

}  // namespace kvd
