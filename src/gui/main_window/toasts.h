#pragma once
// The in-window notices: at most the newest three, stacked upward from the
// bottom-right corner, sliding in and out on the input clock. Their buttons do
// not act at once; they append to a list of their own that runs before the
// frame's main list.
#include <imgui.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "gui/app/app.h"
#include "gui/app/ui_actions.h"
#include "gui/theme/color.h"

namespace kvd::ui {

inline constexpr std::size_t kToastsShown = 3;
inline constexpr float kToastAppearSeconds = 0.35f;
inline constexpr float kToastFadeSeconds = 0.4f;
inline constexpr float kToastWidth = 360;
inline constexpr float kToastSlide = 420;
inline constexpr float kToastStep = 134;

// 0 (hidden, slid out) .. 1 (in place) for a toast of this age.
float toast_visibility(float age, double lifetime);

// One card: header, detail, life bar and, for a finished download, its buttons.
// A press sets `close` to `index`.
void toast_card(const app::Toast& toast, const Palette& palette, std::optional<std::size_t>& close, std::size_t index,
                float age, Actions& actions);

// The windows the cards shown were raised over: a card that comes while a window
// has the keyboard focus most likely answers what was done there, and lies above
// that window; every other card lies beneath the windows.
struct ToastLayers {
  struct Raised {
    std::size_t toast;  // the card, by its texts and time
    ImGuiID window;
  };
  std::vector<Raised> raised;
};

// Drops all but the newest three, draws them and removes the one whose close was asked for.
void draw_toasts(app::App& app, const Palette& palette, Actions& actions, ToastLayers& layers);

}  // namespace kvd::ui
