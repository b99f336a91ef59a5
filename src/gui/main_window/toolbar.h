#pragma once
// The toolbar: the user's buttons in the user's order, the logo and the
// file-name search field. Clicks push actions or open windows; a right click
// on its background offers the customisation window.
#include <imgui.h>

#include <optional>

#include "gui/app/app.h"
#include "gui/app/ui_actions.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// What the buttons' enabled states need, worked out once a frame.
struct ToolbarState {
  bool has_selection = false;
  bool can_resume = false;
  bool can_stop = false;
  bool any_finished = false;
  bool any_running = false;
  std::uint32_t queue_id = 0;
  bool queue_running = false;
};
ToolbarState toolbar_state(const app::App& app);

// The logo for the palette's dark flag, looked up again when the flag changes;
// none without a window (headless frames).
struct ToolbarView {
  std::optional<ImTextureID> logo;
  ImVec2 logo_size;
  bool logo_dark = false;
};

// Whether the button with this id can act now.
bool toolbar_enabled(std::string_view id, const ToolbarState& state);

void toolbar_panel(app::App& app, ToolbarView& view, const Palette& palette, Actions& actions);

// The row's height: the buttons' or the search field's.
float toolbar_height(const store::Settings& settings);

// The button's size for the settings and its translated label.
ImVec2 toolbar_button_size(bool small, bool labels, std::string_view label);

}  // namespace kvd::ui
