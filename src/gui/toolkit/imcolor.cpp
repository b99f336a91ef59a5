#include "gui/toolkit/imcolor.h"

#include <algorithm>
#include <cmath>

namespace kvd {
namespace {

// Straight-alpha bytes of a premultiplied colour: the inverse of the toolkit's
// construction, which premultiplies in linear light.
std::uint8_t unmultiply(std::uint8_t v, std::uint8_t a) {
  if (a == 255 || a == 0) return v;
  float l = srgb_to_linear(v) * 255.0f / static_cast<float>(a);
  return linear_to_srgb(std::min(l, 1.0f));
}

}  // namespace

ImU32 im_u32(Color c) {
  return IM_COL32(unmultiply(c.r, c.a), unmultiply(c.g, c.a), unmultiply(c.b, c.a), c.a);
}

ImVec4 im_vec4(Color c) { return ImGui::ColorConvertU32ToFloat4(im_u32(c)); }

Color from_im_u32(ImU32 c) {
  auto byte = [c](int shift) { return static_cast<std::uint8_t>((c >> shift) & 0xFF); };
  return color_from_unmultiplied(byte(IM_COL32_R_SHIFT), byte(IM_COL32_G_SHIFT), byte(IM_COL32_B_SHIFT),
                                 byte(IM_COL32_A_SHIFT));
}

Color from_im_vec4(const ImVec4& c) { return from_im_u32(ImGui::ColorConvertFloat4ToU32(c)); }

}  // namespace kvd
