#pragma once
// The menu bar: File, Downloads, Queues, View, Tools and Help. Entries on
// downloads and queues push actions; entries that open a window set its flag;
// entries that change a setting change it and save it once after the bar.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gui/app/app.h"
#include "gui/app/ui_actions.h"
#include "gui/i18n/i18n.h"
#include "gui/theme/color.h"
#include "gui/theme/theme_file.h"

namespace kvd::ui {

// Queues as the menus offer them: the main queue, then the user's in stored order.
using QueueChoices = std::vector<std::pair<std::uint32_t, std::string>>;
QueueChoices queue_choices(const store::Settings& settings);

// The queue the Queues menu and the toolbar work on: the side panel's, else the main queue.
std::uint32_t current_queue(const app::App& app);

struct MenuBarFrame {
  Palette& palette;                  // a theme picked here replaces it
  std::span<const ThemeFile> themes;
  Actions& actions;
};

// The language list's entries, read when the list opens rather than each frame.
struct MenuBarState {
  std::optional<std::vector<Language>> languages;
};

void menu_bar(app::App& app, MenuBarState& state, const MenuBarFrame& frame);

// The add-to-queue submenu of the Downloads menu and the row menu.
std::optional<UiAction> add_to_queue_menu(bool enabled, const Ids& ids, const QueueChoices& queues, Color a, Color b);

// Turns the global limit on or off and brings it into force.
void set_limit_on(app::App& app, bool on);

// A separator line between menu groups.
void menu_separator();

}  // namespace kvd::ui
