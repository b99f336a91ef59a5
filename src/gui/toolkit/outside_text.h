#pragma once
// Widgets whose label is outside text: a file or queue name, an address, an
// archive entry, a server's or a project's name. ImGui reads "##" in a label as
// the start of the widget's id and hides the rest, so these draw the text as
// text and take an id of their own from the id stack (push one per row). The
// characters of the text join the font atlas (note_text).
#include <imgui.h>

#include <string_view>

namespace kvd {

// A selectable row showing `text` (size as ImGui::Selectable's, 0: the text's).
bool selectable_text(std::string_view text, bool selected, ImGuiSelectableFlags flags = 0, ImVec2 size = {});
// A check box (check_box) labelled `text`; a click on the text toggles it as well. The group
// of both is the last item, for a hover text.
bool checkbox_text(std::string_view text, bool* value);
// A combo box whose closed face shows `preview`; `id` is a "##" id.
bool begin_combo_text(const char* id, std::string_view preview, ImGuiComboFlags flags = 0);
// A window titled `title` and known by `id` alone, so its title may change; End() it as always.
bool begin_window_text(std::string_view title, std::string_view id, bool* open, ImGuiWindowFlags flags = 0);

}  // namespace kvd
