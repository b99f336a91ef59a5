/*
 * Draws the remote archive's window from the app's ZipWindowState; dropping that state is what
 * closes the window. Each frame first takes over a finished listing, then draws one of three
 * bodies: a spinner while the listing is pending, its error text, or the chooser with filter,
 * table, folder and download button. Ticks go through the row functions, which keep the totals
 * right, and the button only raises a flag. Closing and adding wait until drawing is over, because
 * the body still uses the state.
 */
#include "gui/zip_ui/zip_window.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "base/address.h"
#include "base/text.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/placement.h"
#include "gui/toolkit/outside_text.h"
#include "gui/toolkit/tooltip.h"
#include "gui/widgets/format.h"
#include "gui/zip_ui/zip_rows.h"

namespace kvd::ui {
namespace {

constexpr float kTableMaxHeight = 280;
constexpr float kCentreRaise = 30;

void wrapped(Color color, const std::string& text) {
  // In ImGui a wrap position of 0 means the right edge of the window's content.
  ImGui::PushTextWrapPos(0);
  colored_text(color, text);
  ImGui::PopTextWrapPos();
}

void filter_row(app::ZipWindowState& s, Color sub) {
  ImGui::SetNextItemWidth(240);
  ImGui::InputTextWithHint("##find", tr("zip.find").c_str(), &s.find);
  ImGui::SameLine();
  if (ImGui::Button(tr("zip.all").c_str())) select_shown_zip_rows(s, true);
  ImGui::SameLine();
  if (ImGui::Button(tr("zip.none").c_str())) select_shown_zip_rows(s, false);
  ImGui::SameLine();
  // Drawn after the two buttons, so the count already includes a click made in this frame.
  colored_text(sub, zip_count_text(s));
}

void entry_row(app::ZipWindowState& s, std::size_t i) {
  const app::ZipRow& row = s.rows[i];
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  // The row's own index and not its place among the shown ones, so a check box keeps its identity
  // while the search changes, and equal names do not clash.
  ImGui::PushID(static_cast<int>(i));
  const auto problem = zip_entry_problem(row.entry);
  if (problem) ImGui::BeginDisabled();
  // The check box flips a copy; the row itself changes only through set_zip_row_selected, which
  // keeps the totals in step.
  bool on = row.selected;
  if (checkbox_text(row.entry.name, &on)) set_zip_row_selected(s, i, on);
  if (problem) {
    ImGui::EndDisabled();
    // The one tip a disabled control keeps: why its entry cannot be chosen.
    item_tooltip(problem->fmt(), 0, true);
  }
  ImGui::PopID();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(format_size(row.entry.size).c_str());
}

// Only the rows in view are drawn: a directory of a million entries stays quick.
// `below` is the height of what follows the table, which stays in view as well.
void entry_table(app::ZipWindowState& s, float below) {
  const auto& shown = shown_zip_rows(s);
  // The 4 is the cell padding set below, 2 above and 2 under the content. The clipper works out
  // positions from this height, so the two must change together.
  const float row_height = ImGui::GetFrameHeight() + 4;
  const float room = std::max(ImGui::GetContentRegionAvail().y - below, 2 * row_height);
  // The smallest of the cap, the room and the need: at a row height of 24, three rows need 3 * 24
  // + 8 = 80, while a hundred are held to 280 or less and scroll.
  const float height = std::min({kTableMaxHeight, room, row_height * static_cast<float>(shown.size()) + 8});
  ImGui::BeginChild("##entries", ImVec2(0, height), false);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(16, 4));
  if (ImGui::BeginTable("##zip_entries", 2, ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("size", ImGuiTableColumnFlags_WidthFixed);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(shown.size()), row_height);
    while (clipper.Step())
      for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) entry_row(s, shown[static_cast<std::size_t>(r)]);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar(2);
  // Due whatever BeginChild returned, while EndTable belongs only to a BeginTable that gave true.
  ImGui::EndChild();
}

void folder_row(app::ZipWindowState& s, Color err) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("add.folder").c_str());
  ImGui::SameLine();
  text_field("##folder", s.folder, -FLT_MIN);
  if (!app::is_full_folder(s.folder)) colored_text(err, tr("err.folder_relative"));
}

void chooser(app::ZipWindowState& s, Color sub, Color accent, Color err, bool& download) {
  filter_row(s, sub);
  dialog_separator(6);
  // Measured in the frame before; the first frame guesses generously.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID below_key = ImGui::GetID("##below_table");
  entry_table(s, storage->GetFloat(below_key, 6 * ImGui::GetFrameHeightWithSpacing() + 34));
  const float top = ImGui::GetCursorPosY();
  dialog_separator(6);
  folder_row(s, err);
  {
    // With nothing chosen it still closes and starts the queue; without a full
    // folder it waits, the reason under the field.
    FooterRow row;
    if (row.accent(app::is_full_folder(s.folder), tr_with_u64("zip.download", s.selected), accent)) download = true;
  }
  // Stored for the next frame's table, so a change below it, such as the folder error appearing,
  // moves the table one frame late.
  storage->SetFloat(below_key, ImGui::GetCursorPosY() - top);
}

}  // namespace

void zip_window(app::ZipWindowState& s, Color sub, Color accent, Color err, bool& download) {
  {
    TextSize size(13);
    colored_text(sub, address_for_display(s.url));
  }
  {
    TextSize size(kDialogSmallText);
    wrapped(sub, tr("zip.hint"));
  }
  dialog_space(4);
  // Pending is asked first, then the error; an archive without files is neither and gets the
  // chooser with an empty table.
  if (s.pending) {
    spinner(accent);
    ImGui::SameLine();
    ImGui::TextUnformatted(tr("zip.loading").c_str());
  } else if (!s.error.empty()) {
    wrapped(err, s.error);
  } else {
    chooser(s, sub, accent, err, download);
  }
}

void zip_window_step(app::App& app, const Palette& palette) {
  if (!app.zip_window) return;
  app::ZipWindowState& s = *app.zip_window;
  take_zip_listing(s);

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImVec2 anchor = vp->GetCenter();
  anchor.y -= kCentreRaise;
  // Set on every frame with the pivot in the window's middle, so it stays centred when its size
  // changes and cannot be dragged away.
  ImGui::SetNextWindowPos(anchor, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(620, 440), ImGuiCond_FirstUseEver);
  bool open = true;
  bool download = false;
  // ImGui takes the window's identity from the part starting at ###, so a title in another
  // language is still the same window.
  const std::string name = tr("zip.title") + "###zip_icerik";
  keep_next_window_inside(name);
  if (ImGui::Begin(name.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings))
    zip_window(s, palette.sub, palette.accent, palette.err, download);
  ImGui::End();

  // Closing wins over a download pressed in the same frame. The return is needed: `s` refers to
  // the state just destroyed.
  if (!open) {
    app.zip_window.reset();
    return;
  }
  // A folder that is no full path keeps the window, with the reason under its field.
  if (download && add_zip_entries(app, s)) app.zip_window.reset();
}

}  // namespace kvd::ui
