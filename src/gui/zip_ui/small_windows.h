#pragma once
// The small windows of the main window that edit one thing each: the countdown
// before a finished queue's end action, a queue's name, a download's address.
// Each body reports its buttons; the step carries them out right after drawing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/app/app.h"
#include "gui/theme/color.h"

namespace kvd::ui {

// ---- the bodies, each inside its dialog_window

void queue_end_countdown(double remaining, bool& cancel, bool& now, Color accent);
void queue_rename_window(std::string& name, bool& ok, bool& cancel, Color accent);
void relink_window(std::string_view file_name, Color sub, Color accent, Color err, std::string& url,
                   const std::string& error, bool& cancel, bool& apply);

// The whole seconds the countdown shows: rounded up, never below 0.
std::uint64_t countdown_seconds(double remaining);

// ---- what the buttons do to the core

// The trimmed name for the queue (none has the id: nothing changes), then the
// settings saved. A blank name changes and saves nothing.
void rename_queue(app::App& app, std::uint32_t queue, std::string_view name);

// The row takes the trimmed address and may continue its partial file under it
// (the engine checks size and validator); a running job restarts with it. A text
// left as the window showed the row's address (its password as ***) is that
// address. Gives the error text, and changes nothing, when the text is not an address.
std::optional<std::string> relink_download(app::App& app, std::uint64_t id, std::string_view text);

// ---- each frame while the window's state is present: drawn, then its answer
// carried out. The countdown asks for a frame every 250 ms while it runs.

void relink_step(app::App& app, const Palette& palette);
void countdown_step(app::App& app, const Palette& palette);
void queue_rename_step(app::App& app, const Palette& palette);

}  // namespace kvd::ui
