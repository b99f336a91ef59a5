#pragma once
// Tooltips: one shows only for the hovered, enabled control, and a click on the
// control hides it until the pointer has left.
#include <imgui.h>

#include <string_view>

namespace kvd {

// The tooltip of the control `id` as its own drawing code knows it (hovered,
// enabled, pressed this frame); `wrap` > 0 wraps the text at that width.
void control_tooltip(ImGuiID id, bool hovered, bool enabled, bool pressed, std::string_view text, float wrap = 0);

// The same for the last item, read from ImGui: a disabled item shows none unless
// `when_disabled` (the tip that says why it is disabled).
void item_tooltip(std::string_view text, float wrap = 0, bool when_disabled = false);

}  // namespace kvd
