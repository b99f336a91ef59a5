// The add-address dialog: one address typed or pasted, checked, handed on.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <cfloat>

#include "base/text.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/dialogs/dialogs.h"
#include "gui/i18n/i18n.h"
#include "gui/store/web.h"
#include "gui/toolkit/fonts.h"

namespace kvd::ui {
namespace {

// Edits one address in place and reports the user's choice through `out`; the caller decides when
// the state goes away. The Enter result of the field is passed to the footer, where it counts as
// OK. Cancel and Escape are tested first, so they win over a confirm in the same frame. A bad
// address only sets state.error, which shows from the next frame because its line is drawn before
// the buttons.
void add_url_buttons(bool enter, app::AddUrlState& state, Color accent, AddUrlOutcome& out) {
  FooterRow row;
  const bool cancel = row.secondary(true, tr("add.cancel"));
  if (cancel || escape_in_focused_dialog()) out.close = true;
  const bool ok = row.accent(true, tr("add.ok"), accent);
  if (!(ok || enter) || out.close) return;
  std::string address(trim_unicode_space(state.text));
  if (store::is_url(address)) {
    out.accepted = std::move(address);
  } else {
    state.error = tr("add.bad_url");
  }
}

}  // namespace

void add_url_dialog(app::AddUrlState& state, Color accent, Color err, AddUrlOutcome& out) {
  DialogBody body(560);
  ImGui::TextUnformatted(tr("add.url").c_str());
  ImGui::SetNextItemWidth(-FLT_MIN);
  // Focus is asked for once; asking every frame would keep pulling the keyboard back to this
  // field.
  if (state.focus_pending) {
    ImGui::SetKeyboardFocusHere();
    state.focus_pending = false;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 6));
  // Enter leaves the field and confirms, like OK.
  const bool enter = ImGui::InputTextWithHint("##address", "https://", &state.text,
                                              ImGuiInputTextFlags_EnterReturnsTrue);
  note_text(state.text);
  ImGui::PopStyleVar();
  if (!state.error.empty()) colored_text(err, state.error);
  add_url_buttons(enter, state, accent, out);
}

}  // namespace kvd::ui
