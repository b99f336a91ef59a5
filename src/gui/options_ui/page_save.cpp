// Where new downloads go: the download folder, a subfolder per category, the
// categories table, and an example that follows every edit.
#include <imgui.h>

#include <system_error>
#include <thread>

#include "base/text.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/categories_table.h"
#include "gui/options_ui/folder_text.h"
#include "gui/options_ui/page_widgets.h"
#include "gui/options_ui/pages.h"
#include "gui/store/settings.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"

namespace kvd::ui {
namespace {

constexpr const char* kChosenFolder = "save.folder";
// "Open" makes the folder on a thread of its own; the folder comes back under this
// target once it exists (or could not be made), to be shown from the frame.
constexpr const char* kFolderMade = "save.folder.made";

void make_then_show(app::App& app, const std::filesystem::path& folder) {
  std::thread([folder, picks = app.folder_picks] {
    std::error_code ignored;  // shown anyway: the file manager says what is wrong
    std::filesystem::create_directories(folder, ignored);
    picks->put(kFolderMade, folder);
  }).detach();
}

void folder_field(PageContext& c) {
  store::Settings& s = c.app.settings;
  std::string text = folder_field_text(c.app.folder_drafts, kChosenFolder, s.folder.string());
  if (line_field("##folder", text, ImGui::GetContentRegionAvail().x) &&
      take_folder_text(c.app.folder_drafts, kChosenFolder, text, BlankFolder::Refused)) {
    s.folder = std::filesystem::path(std::string(trim_unicode_space(text)));
    c.flags.changed = true;
  }
  const bool usable = folder_text_usable(text, BlankFolder::Refused);
  if (!usable) colored_text(c.palette.err, tr("err.folder_relative"));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 6));
  if (secondary_button(true, tr("opt.browse")).clicked) c.app.choose_folder(kChosenFolder, s.folder);
  ImGui::SameLine();
  // Never a folder made beside the program: only what the field shows, and only a full path.
  if (secondary_button(usable, tr("opt.open")).clicked) make_then_show(c.app, s.folder);
  ImGui::SameLine();
  if (secondary_button(true, tr("opt.default_folder")).clicked) {
    s.folder = store::default_download_dir();
    drop_folder_text(c.app.folder_drafts, kChosenFolder);
    c.flags.changed = true;
  }
  ImGui::PopStyleVar();
}

}  // namespace

void save_page(PageContext& c) {
  store::Settings& s = c.app.settings;
  if (auto folder = c.app.folder_picks->take(kChosenFolder)) {
    s.folder = std::move(*folder);
    drop_folder_text(c.app.folder_drafts, kChosenFolder);
    c.flags.changed = true;
  }
  if (auto made = c.app.folder_picks->take(kFolderMade)) c.app.desktop().open_file(*made);
  setting_row(tr("opt.folder"), tr("opt.folder.hint"), c.palette, [&] { folder_field(c); });
  setting_row(tr("opt.category_folders"), tr("opt.category_folders.hint"), c.palette, [&] {
    if (toggle_switch(c.palette, s.category_folders, "##category_folders")) c.flags.changed = true;
  });
  ImGui::Separator();
  section_heading(c.palette.accent, tr("cat.table"));
  categories_table(c.app, c.palette, c.flags.changed);
  const std::filesystem::path example = c.app.destination_folder("", "film.mp4") / "film.mp4";
  ImGui::PushFont(ui_font(12.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, im_vec4(c.palette.sub));
  ImGui::TextUnformatted((tr("opt.example") + ": " + example.string()).c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace kvd::ui
