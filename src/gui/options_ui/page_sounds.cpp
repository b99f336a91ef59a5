// The Sounds page: the two completion sounds on or off, and each one played as
// the desktop plays it when a download finishes or fails.
#include <imgui.h>

#include "gui/i18n/i18n.h"
#include "gui/options_ui/page_text.h"
#include "gui/options_ui/pages.h"
#include "gui/toolkit/buttons.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"

namespace kvd::ui {
namespace {

void sound_row(PageContext& c, const char* label_key, bool& on, app::Sound sound) {
  setting_row(tr(label_key), "", c.palette, [&] {
    ImGui::PushID(label_key);
    ImGui::BeginGroup();
    if (toggle_switch(c.palette, on)) c.flags.changed = true;
    ImGui::SameLine();
    // Plays whether the switch is on or off.
    if (secondary_button(true, "\u25B6 " + tr("snd.play") + "##play").clicked) c.app.desktop().play_sound(sound);
    ImGui::EndGroup();
    ImGui::PopID();
  });
}

}  // namespace

void sounds_page(PageContext& c) {
  sound_row(c, "snd.done", c.app.settings.sound_done, app::Sound::Finished);
  sound_row(c, "snd.fail", c.app.settings.sound_fail, app::Sound::Failed);
  page_text(tr("snd.hint"), 12.5f, c.palette.sub);
}

}  // namespace kvd::ui
