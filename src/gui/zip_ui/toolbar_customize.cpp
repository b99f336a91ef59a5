/*
 * Each frame the step cleans a copy of the stored toolbar, lets the body edit a working list and
 * the two flags in place, then stores and saves only when something differs. The body draws two
 * framed columns over that one list: the left moves and removes its entries, the right appends to
 * it. The left column is drawn first, so an entry added on the right appears there a frame later,
 * while one hidden on the left is offered on the right at once. Reset goes the same way as any
 * other edit.
 */
#include "gui/zip_ui/toolbar_customize.h"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/store/settings.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/placement.h"
#include "gui/toolkit/tooltip.h"

namespace kvd::ui {
namespace {

// The column widths are outer ones: the margin comes off on both sides, so a row in the 270 column
// has 258 to lay itself out in.
constexpr float kShownWidth = 270, kAvailableWidth = 240, kFrameMargin = 6, kIconSide = 16;

// A list inside a 1-point frame in the line colour, no fill, the palette's rounding.
template <class Body>
void framed(float width, const Palette& p, Body&& body) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + kFrameMargin, start.y + kFrameMargin));
  ImGui::BeginGroup();
  body(start.x + width - kFrameMargin);
  ImGui::EndGroup();
  // The height is known only once the group has ended, so the frame is drawn after its content.
  const ImVec2 end(start.x + width, ImGui::GetItemRectMax().y + kFrameMargin);
  ImGui::GetWindowDrawList()->AddRect(start, end, im_u32(p.line), p.rounding, 0, 1.0f);
  // Going back to the start and claiming the whole frame as one item makes the layout that follows
  // count the margins too.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(end.x - start.x, end.y - start.y));
}

void heading(const std::string& text) {
  TextSize size(kDialogBodyText, true);
  ImGui::TextUnformatted(text.c_str());
}

void action_label(const ToolbarAction& action, const Palette& p) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Centres the icon in the height the row's buttons use: a frame height of 24 gives a lift of (24
  // - 16) / 2 = 4.
  const float lift = (ImGui::GetFrameHeight() - kIconSide) / 2;
  // Painting through the draw list does not move the cursor, so the icon's place is reserved here.
  ImGui::Dummy(ImVec2(kIconSide, ImGui::GetFrameHeight()));
  paint_icon(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + lift), ImVec2(at.x + kIconSide, at.y + lift + kIconSide),
             action.icon, p.accent, p.accent2);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr(action.label_key).c_str());
}

// Lays the next widget out so that `width` of them end at `right`.
void align_right(float right, float width) {
  ImGui::SameLine();
  // Never goes left of the cursor: with `right` at 264 and a width of 80 the widgets start at 184,
  // but a label reaching past that pushes them further right instead of lying under them.
  ImGui::SetCursorScreenPos(ImVec2(std::max(right - width, ImGui::GetCursorScreenPos().x), ImGui::GetCursorScreenPos().y));
}

bool button_with_tip(const char* label, const std::string& tip) {
  const bool clicked = ImGui::Button(label);
  item_tooltip(tip);
  return clicked;
}

// What was clicked while the rows were drawn, as row indexes; an empty one means no click of that
// kind.
struct Requests {
  std::optional<std::size_t> up, down, remove;
};

void shown_column(std::vector<std::string>& list, const Palette& p) {
  heading(tr("tb.shown"));
  Requests asked;
  framed(kShownWidth, p, [&](float right) {
    const float arrow = ImGui::GetFrameHeight();
    const float hide = ImGui::CalcTextSize("\u2716").x + 2 * ImGui::GetStyle().FramePadding.x;
    // Two square arrows, the hide button and the two gaps between them: 2 * 20 + 22 + 2 * 8 = 78.
    // A button added to the row must be counted here, or the row no longer ends at `right`.
    const float buttons = 2 * arrow + hide + 2 * ImGui::GetStyle().ItemSpacing.x;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The index tells the rows apart: the arrows carry the same labels in each row, and a
      // separator's id may occur several times.
      ImGui::PushID(static_cast<int>(i));
      if (list[i] == kToolbarSeparator) {
        ImGui::AlignTextToFramePadding();
        colored_text(p.sub, fill_placeholder("\u2014 {0} \u2014", tr("tb.separator")));
      } else if (auto action = toolbar_action(list[i])) {
        action_label(*action, p);
      }
      align_right(right, buttons);
      ImGui::BeginDisabled(i == 0);
      if (ImGui::ArrowButton("##up", ImGuiDir_Up)) asked.up = i;
      ImGui::EndDisabled();
      ImGui::SameLine();
      ImGui::BeginDisabled(i + 1 == list.size());
      if (ImGui::ArrowButton("##down", ImGuiDir_Down)) asked.down = i;
      ImGui::EndDisabled();
      ImGui::SameLine();
      if (button_with_tip("\u2716", tr("tb.hide"))) asked.remove = i;
      ImGui::PopID();
    }
  });
  // Applied after the list was drawn, never while it is walked.
  if (asked.up && *asked.up > 0) std::swap(list[*asked.up], list[*asked.up - 1]);
  // Adding 1 to the index, not taking 1 from the size, keeps the test right for an empty list,
  // where size() - 1 would wrap.
  if (asked.down && *asked.down + 1 < list.size()) std::swap(list[*asked.down], list[*asked.down + 1]);
  // Erasing comes last because it shifts the index of each later row.
  if (asked.remove && *asked.remove < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*asked.remove));
}

void available_column(std::vector<std::string>& list, const Palette& p) {
  heading(tr("tb.available"));
  framed(kAvailableWidth, p, [&](float right) {
    const float add = ImGui::CalcTextSize("+").x + 2 * ImGui::GetStyle().FramePadding.x;
    for (const ToolbarAction& action : toolbar_actions()) {
      // An action already in the working list is not offered, so this column cannot add it twice.
      if (std::find(list.begin(), list.end(), action.id) != list.end()) continue;
      // Given as begin and end, so the id needs no terminating zero.
      ImGui::PushID(action.id.data(), action.id.data() + action.id.size());
      action_label(action, p);
      align_right(right, add);
      // The loop walks the actions and not `list`, so it can append right here, unlike the other
      // column, which has to wait.
      if (button_with_tip("+", tr("tb.show"))) list.emplace_back(action.id);
      ImGui::PopID();
    }
    // Always offered: a list may hold several separators.
    if (ImGui::Button(fill_placeholder("+ {0}", tr("tb.separator")).c_str())) list.emplace_back(kToolbarSeparator);
  });
}

// Strips dots and ellipsis characters from the end of the translated label, in any mix and number:
// "Customize..." becomes "Customize". A label of dots alone ends up empty, which also ends the
// loop.
std::string window_title() {
  std::string title = tr("tb.customize");
  while (true) {
    if (title.ends_with('.')) {
      title.pop_back();
    } else if (title.ends_with("\u2026")) {
      // The ellipsis takes three bytes in UTF-8, so its length comes from the literal; a single
      // pop_back would leave a broken character.
      title.resize(title.size() - std::string_view("\u2026").size());
    } else {
      break;
    }
  }
  return title;
}

}  // namespace

void toolbar_customize_window(std::vector<std::string>& list, bool& labels, bool& small, const Palette& palette) {
  {
    TextSize size(13);
    // The hint wraps at the width of both columns and the gap between them, 270 + 10 + 240 = 520;
    // the 10 is the spacing given to SameLine below.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kShownWidth + 10 + kAvailableWidth);
    colored_text(palette.sub, tr("tb.hint"));
    ImGui::PopTextWrapPos();
  }
  dialog_space(6);
  ImGui::BeginGroup();
  shown_column(list, palette);
  ImGui::EndGroup();
  ImGui::SameLine(0, 10);
  ImGui::BeginGroup();
  available_column(list, palette);
  ImGui::EndGroup();
  dialog_space(8);
  check_box(tr("tb.labels").c_str(), &labels);
  check_box(tr("tb.small").c_str(), &small);
  dialog_space(4);
  dialog_separator(6);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(16, 7));
  if (secondary_button(true, tr("tb.reset")).clicked) {
    list = store::default_toolbar();
    labels = true;
    small = false;
  }
  ImGui::PopStyleVar();
}

void toolbar_customize_step(app::App& app, const Palette& palette, ToolbarEdit& edit, ToolbarBody body) {
  if (!app.toolbar_customize_open) {
    // Runs on each frame the window is shut, so close() has to bear repeated calls.
    edit.close();
    return;
  }
  store::Settings& s = app.settings;
  // Compared with the clean form: a stored unknown id is dropped only once the
  // user changes something.
  std::vector<std::string> clean = normalize_toolbar(s.toolbar);
  std::vector<std::string>& working = edit.begin(clean);
  // The body writes the flags straight into the settings, so their old values are kept to tell
  // afterwards whether a save is due.
  const bool labels = s.toolbar_labels, small = s.toolbar_small;
  bool open = true;
  // The title is the window's identity. It opens at the toolkit's default size,
  // which the user does not change; the two columns are wider, so it scrolls both ways.
  ImGui::SetNextWindowSize(ImVec2(340, 420), ImGuiCond_FirstUseEver);
  const std::string title = window_title();
  keep_next_window_inside(title);
  if (ImGui::Begin(title.c_str(), &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_HorizontalScrollbar |
                       ImGuiWindowFlags_NoSavedSettings))
    body(working, s.toolbar_labels, s.toolbar_small, palette);
  // ImGui wants End() whatever Begin() returned; a false result skips only the body.
  ImGui::End();
  // Asked after drawing, when this frame's edits are all in; on a change `clean` holds the list to
  // store.
  const bool list_changed = edit.end(clean);
  if (list_changed) s.toolbar = std::move(clean);
  if (list_changed || s.toolbar_labels != labels || s.toolbar_small != small) app.save_settings();
  // Closing comes after the save, so an edit from the closing frame is kept.
  if (!open) {
    app.toolbar_customize_open = false;
    edit.close();
  }
}

}  // namespace kvd::ui
