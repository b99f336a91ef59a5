/*
 * Draws one table row per category and writes the edits into the settings in the same frame.
 * Folders picked in the chooser are taken in first, then the rows are drawn, then the reset
 * button, and last the extension lists are published if something changed. Typed folders go
 * through the drafts of folder_text, so a text that can't be stored stays in its field. One string
 * key per row links chooser, draft and field.
 */
#include "gui/options_ui/categories_table.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "base/text.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/folder_text.h"
#include "gui/store/categories.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/tooltip.h"

namespace kvd::ui {
namespace {

// Indexed by the same row as cat_dirs and category_icon, so the order matters and cat_dirs can't
// have more than these six rows.
constexpr const char* kNames[6] = {"cat.compressed", "cat.documents", "cat.music",
                                   "cat.programs",   "cat.video",     "cat.other"};
constexpr float kNameWidth = 140, kCellHeight = 32, kButtonSide = 32;

void sub_label(const Palette& p, const std::string& text, float size = 13.0f) {
  ImGui::PushFont(ui_font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(p.sub));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// A field `width` x 32 with margins 8 across; the greyed hint shows while it is empty.
bool cell_field(const char* id, std::string& text, float width, const std::string& hint) {
  // The padding makes up the height: a 14 point font gets (32 - 14) / 2 = 9 above and below, 32 in
  // all. Above 20 points the padding stays at 6 and the field grows taller than the cell.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, std::max(6.0f, (kCellHeight - ImGui::GetFontSize()) / 2)));
  ImGui::SetNextItemWidth(width);
  const bool edited = hint.empty() ? ImGui::InputText(id, &text) : ImGui::InputTextWithHint(id, hint.c_str(), &text);
  ImGui::PopStyleVar();
  return edited;
}

// The Dummy reserves the icon's room, since painting into the draw list moves no cursor. The text
// is then set lower by half the spare height, 9 for a 14 point line.
void name_cell(const Palette& p, std::size_t i) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float top = ImGui::GetCursorPosY();
  ImGui::Dummy(ImVec2(16, kCellHeight));
  const float y = at.y + (kCellHeight - 16) / 2;
  paint_icon(ImGui::GetWindowDrawList(), ImVec2(at.x, y), ImVec2(at.x + 16, y + 16), category_icon(static_cast<int>(i)),
             p.accent, p.accent2);
  ImGui::SameLine();
  ImGui::SetCursorPosY(top + (kCellHeight - ImGui::GetTextLineHeight()) / 2);
  ImGui::TextUnformatted(tr(kNames[i]).c_str());
}

// A square button showing the folder icon; true when clicked.
bool browse_button(const Palette& p) {
  // Read before the button moves the cursor on; the icon is painted after it and so lies on top.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Button("##browse", ImVec2(kButtonSide, kButtonSide));
  item_tooltip(tr("opt.browse"));
  const float inset = (kButtonSide - 16) / 2;
  paint_icon(ImGui::GetWindowDrawList(), ImVec2(at.x + inset, at.y + inset),
             ImVec2(at.x + inset + 16, at.y + inset + 16), IconKind::folder, p.accent, p.accent2);
  return clicked;
}

}  // namespace

std::string category_folder_target(std::size_t row) { return "categories.folder." + std::to_string(row); }

void categories_table(app::App& app, const Palette& p, bool& changed) {
  store::Settings& s = app.settings;
  // Taken before the rows are drawn, so a picked folder shows in this frame. Its draft must go
  // too, or the field would keep showing the rejected text instead.
  for (std::size_t i = 0; i < s.cat_dirs.size(); ++i)
    if (auto folder = app.folder_picks->take(category_folder_target(i))) {
      s.cat_dirs[i] = folder->string();
      drop_folder_text(app.folder_drafts, category_folder_target(i));
      changed = true;
    }
  // The two wide columns share what is left: 720 of room gives (720 - 140 - 32 - 48) / 2 = 250
  // each. They never go below 160.
  const float w = 0.5f * std::max(ImGui::GetContentRegionAvail().x - kNameWidth - 32 - 48, 320.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 4));  // 12 across, 8 down between cells
  if (ImGui::BeginTable("##kategoriler", 3, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("##name", ImGuiTableColumnFlags_WidthFixed, kNameWidth);
    ImGui::TableSetupColumn("##exts", ImGuiTableColumnFlags_WidthFixed, w);
    ImGui::TableSetupColumn("##folder", ImGuiTableColumnFlags_WidthFixed, w + 6 + kButtonSide);
    ImGui::TableNextRow();
    for (const char* key : {"cat.col.name", "cat.col.exts", "cat.col.folder"}) {
      ImGui::TableNextColumn();
      sub_label(p, tr(key));
    }
    for (std::size_t i = 0; i < s.cat_dirs.size(); ++i) {
      // The rows reuse the same field labels; the row's number keeps their ImGui ids apart.
      ImGui::PushID(static_cast<int>(i));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      name_cell(p, i);
      ImGui::TableNextColumn();
      // A row past the end of cat_exts has no list to edit and shows a wrapped hint in its place.
      if (i < s.cat_exts.size()) {
        if (cell_field("##exts", s.cat_exts[i], w, "")) changed = true;
        if (!s.cat_exts[i].empty()) item_tooltip(s.cat_exts[i]);
      } else {
        dialog_space(8);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        sub_label(p, tr("cat.other_hint"));
        ImGui::PopTextWrapPos();
      }
      ImGui::TableNextColumn();
      // Shown greyed while the row's own folder is empty: the general folder, with the category's
      // translated name below it when category folders are on.
      const std::filesystem::path automatic = s.category_folders ? s.folder / tr(kNames[i]) : s.folder;
      const std::string key = category_folder_target(i);
      std::string dir = folder_field_text(app.folder_drafts, key, s.cat_dirs[i]);
      // The field edits a copy. Only an edited text is judged, and only a usable one reaches the
      // settings; any other becomes the draft that the next frame shows.
      if (cell_field("##dir", dir, w, automatic.string()) &&
          take_folder_text(app.folder_drafts, key, dir, BlankFolder::General)) {
        s.cat_dirs[i] = dir;
        changed = true;
      }
      ImGui::SameLine(0, 6);
      if (browse_button(p)) app.choose_folder(key, s.folder);
      // Tested in every frame, not just on an edit, so the reason stays for as long as the draft
      // does.
      if (!folder_text_usable(dir, BlankFolder::General)) colored_text(p.err, tr("err.folder_relative"));
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  dialog_space(6);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 6));
  if (secondary_button(true, tr("cat.reset")).clicked) {
    s.cat_exts = store::default_category_table();
    s.cat_dirs.fill("");
    // Without this a rejected text would still cover the folder just emptied.
    for (std::size_t i = 0; i < s.cat_dirs.size(); ++i) drop_folder_text(app.folder_drafts, category_folder_target(i));
    changed = true;
  }
  ImGui::PopStyleVar();
  if (changed) store::set_category_table(s.cat_exts);
  dialog_space(6);
}

}  // namespace kvd::ui
