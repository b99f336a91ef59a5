/*
 * Dims the main viewport and draws an accent frame with centred text while the drop queue reports
 * hovering; without a queue it draws nothing.
 */
#include "gui/main_window/drop_hint.h"

#include <imgui.h>

#include <string>

#include "gui/i18n/i18n.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"

namespace kvd::ui {

void drop_hint(const app::App& app, const Palette& palette) {
  if (!app.drop_queue || !app.drop_queue->hovering()) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The foreground list is painted above ImGui's windows, so panels drawn later in the frame don't
  // cover the hint.
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const ImVec2 a = vp->Pos;
  const ImVec2 b(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
  dl->AddRectFilled(a, b, im_u32(color_from_rgb(palette.bg, 0.82f)));
  constexpr float kInset = 14;
  dl->AddRect(ImVec2(a.x + kInset, a.y + kInset), ImVec2(b.x - kInset, b.y - kInset), im_u32(palette.accent), 12,
              ImDrawFlags_RoundCornersAll, 3);
  const std::string text = tr("drop.hint");
  constexpr float kSize = 22;
  ImFont* font = ui_font(kSize);
  // Zero wrap width measures one line; text 280 wide in a 1280 viewport at x 0 starts at 500.
  const ImVec2 extent = font->CalcTextSizeA(kSize, FLT_MAX, 0, text.c_str());
  dl->AddText(font, kSize, ImVec2((a.x + b.x - extent.x) / 2, (a.y + b.y - extent.y) / 2), im_u32(palette.accent),
              text.c_str());
}

}  // namespace kvd::ui
