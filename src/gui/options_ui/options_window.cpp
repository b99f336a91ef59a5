#include "gui/options_ui/options_window.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/pages.h"
#include "gui/store/settings.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/placement.h"
#include "gui/toolkit/repaint.h"
#include "gui/toolkit/tooltip.h"

namespace kvd::ui {
namespace {

struct PageEntry {
  const char* key;
  IconKind icon;
  void (*draw)(PageContext&);
};

// In OptionsPage order.
constexpr PageEntry kPages[kOptionsPageCount] = {
    {"opt.page.general", IconKind::gear, general_page},
    {"opt.page.filetypes", IconKind::document, file_types_page},
    {"opt.page.save", IconKind::tray_arrow, save_page},
    {"opt.page.downloads", IconKind::download, downloads_page},
    {"opt.page.connection", IconKind::globe, connection_page},
    {"opt.page.proxy", IconKind::globe_meridians, proxy_page},
    {"opt.page.logins", IconKind::key, logins_page},
    {"opt.page.sites", IconKind::link, site_rules_page},
    {"opt.page.speed", IconKind::gauge, speed_page},
    {"opt.page.scheduler", IconKind::clock, scheduler_page},
    {"opt.page.sounds", IconKind::speaker, sounds_page},
    {"opt.page.appearance", IconKind::paint_palette, appearance_page},
};

constexpr float kRowWidth = 166;
constexpr float kGapWidth = 9;
constexpr double kSavedShown = 1.5, kSavedFade = 1.0;
constexpr float kOptionsMargin = 10;

std::uint8_t page_index(const app::App& app) {
  return app.options_page < kOptionsPageCount ? app.options_page : 0;
}

void page_list(app::App& app, const Palette& p) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::uint8_t i = 0; i < kOptionsPageCount; ++i) {
    const PageEntry& page = kPages[i];
    const std::string name = tr(page.key);
    ImGui::PushID(i);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImVec2 bottom(top.x + kRowWidth, top.y + kOptionsListRowHeight);
    const ImGuiID id = ImGui::GetID("##page");
    const bool clicked = ImGui::InvisibleButton("##page", ImVec2(kRowWidth, kOptionsListRowHeight));
    const bool selected = page_index(app) == i;
    ImGui::PopID();
    const float s = animate_bool(id, selected, 0.18f);
    const float h = animate_bool(id + 1, ImGui::IsItemHovered(), 0.1f);
    if (h > 0) dl->AddRectFilled(top, bottom, im_u32(color_from_rgb(p.hover, 0.7f * h)), p.rounding);
    if (s > 0) {
      dl->AddRectFilled(top, bottom, im_u32(color_from_rgb(p.selection, s)), p.rounding);
      dl->AddRectFilled(ImVec2(top.x, top.y + 6), ImVec2(top.x + 3, top.y + 6 + 20 * s), im_u32(p.accent), 2);
    }
    const float centre = top.y + kOptionsListRowHeight / 2;
    paint_icon(dl, ImVec2(top.x + 12, centre - 8), ImVec2(top.x + 28, centre + 8), page.icon,
               selected ? p.accent : p.sub, selected ? p.accent2 : p.sub);
    ImFont* font = ui_font(13.5f);
    const float text_height = font->CalcTextSizeA(13.5f, FLT_MAX, 0, name.c_str()).y;
    dl->AddText(font, 13.5f, ImVec2(top.x + 38, centre - text_height / 2), im_u32(p.text), name.c_str());
    if (clicked) app.options_page = i;
  }
}

void page_area(app::App& app, const Palette& p, OptionsFlags& flags, double now, OptionsThemes themes) {
  const PageEntry& page = kPages[page_index(app)];
  dialog_space(4);
  {
    TextSize title(18, true);
    ImGui::TextUnformatted(tr(page.key).c_str());
  }
  dialog_space(10);
  PageContext context{app, p, flags, now, themes.list, themes.system_dark};
  page.draw(context);
}

void body(app::App& app, const Palette& p, OptionsFlags& flags, double now, float height, OptionsThemes themes) {
  // A thin scroll bar when a low window cannot show every page's row.
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6);
  ImGui::BeginChild("##page_list", ImVec2(kOptionsListWidth, height), false);
  ImGui::PopStyleVar();
  page_list(app, p);
  ImGui::EndChild();
  ImGui::SameLine(0, 0);
  const ImVec2 gap = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kGapWidth, height));
  // A filled column one point wide: a line on a half point would blur over two pixels.
  const float x = std::floor(gap.x + (kGapWidth - 1) / 2);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x, gap.y), ImVec2(x + 1, gap.y + height), im_u32(p.line));
  ImGui::SameLine(0, 0);
  ImGui::BeginChild("##pages", ImVec2(ImGui::GetContentRegionAvail().x, height));
  page_area(app, p, flags, now, themes);
  ImGui::EndChild();
}

// The saved note's opacity: whole for 1.5 s after the save, gone at 2.5 s.
float saved_note_opacity(double elapsed) {
  if (elapsed < 0 || !(elapsed < kSavedShown + kSavedFade)) return 0;
  return static_cast<float>(1.0 - std::max(elapsed - kSavedShown, 0.0) / kSavedFade);
}

constexpr const char* kRestorePopup = "##restore_defaults";

// Restoring drops much of the user's work (queues, rules, folders): it asks first.
void restore_confirmation(app::App& app, const Palette& p, OptionsFlags& flags) {
  if (!ImGui::BeginPopup(kRestorePopup)) return;
  ImGui::TextUnformatted(tr("opt.reset.hint").c_str());
  dialog_space(4);
  if (accent_button(true, tr("opt.reset") + "##confirm", p.accent)) {
    restore_default_settings(app);
    flags.changed = true;
    flags.limits_changed = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (secondary_button(true, tr("add.cancel")).clicked) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void bottom_bar(app::App& app, const Palette& p, OptionsFlags& flags, double now) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(16, 7));
  const ImVec2 start = ImGui::GetCursorPos();
  const float bar_width = ImGui::GetContentRegionAvail().x;
  const float bar_height = std::max(ImGui::GetFrameHeight(), kButtonMinSize.y);
  if (secondary_button(true, tr("opt.reset")).clicked) ImGui::OpenPopup(kRestorePopup);
  item_tooltip(tr("opt.reset.hint"));
  restore_confirmation(app, p, flags);
  const float opacity = saved_note_opacity(now - app.options_saved_at);
  if (opacity > 0) {
    // Painted centred in the bar's height; it takes no height of its own, so its
    // coming and going never moves the bar.
    ImGui::SameLine();
    const std::string note = "✔ " + tr("opt.saved");
    const ImVec2 size = ImGui::CalcTextSize(note.c_str());
    const ImVec2 at(ImGui::GetCursorScreenPos().x, ImGui::GetWindowPos().y - ImGui::GetScrollY() + start.y +
                                                       (bar_height - size.y) / 2);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(im_vec4(color_from_rgb(p.ok, opacity))), note.c_str());
    ImGui::Dummy(ImVec2(size.x, 0));
  }
  const std::string close = tr("act.close");
  const float close_width = themed_button_size(close, false).x;
  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetCursorPosX(), start.x + bar_width - close_width), start.y));
  if (secondary_button(true, close).clicked) app.options_open = false;
  ImGui::PopStyleVar();
}

// Drawn after the window in the same frame: what the pages reported takes effect.
void apply_changes(app::App& app, OptionsFlags& flags, double now) {
  // The program applies the theme of the settings before the next frame is drawn.
  if (flags.theme_changed) flags.changed = true;
  if (flags.limits_changed)
    app.apply_limit_schedule();  // saves the settings as well
  else if (flags.changed)
    app.save_settings();
  if (flags.changed || flags.limits_changed) app.options_save_asked_at = now;
}

// The note shows for a save that worked; a failed one shows as the store's notice.
void take_save_outcome(app::App& app) {
  const std::optional<bool> worked = app.take_settings_outcome();
  if (!worked) return;
  if (*worked && app.options_save_asked_at) app.options_saved_at = *app.options_save_asked_at;
  app.options_save_asked_at.reset();
}

}  // namespace

void restore_default_settings(app::App& app) {
  store::Settings& s = app.settings;
  store::Settings fresh = store::Settings::make_default();
  fresh.lang = std::move(s.lang);
  fresh.theme = std::move(s.theme);
  fresh.follow_system = s.follow_system;
  fresh.logins = std::move(s.logins);
  fresh.autostart = s.autostart;
  s = std::move(fresh);
  app.folder_drafts.clear();
  app.forget_missing_queues();
}

void options_window_step(app::App& app, const Palette& palette, OptionsThemes themes) {
  take_save_outcome(app);
  if (!app.options_open) return;
  const Palette p = palette;  // this frame's colours, whatever a page changes
  const double now = app.clock().frame_seconds();
  OptionsFlags flags;
  bool open = true;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
  // At most the main window's size less a margin: in a small main window the
  // bottom bar and the title's close button stay in view.
  ImGui::SetNextWindowSize(ImVec2(std::min(940.0f, vp->WorkSize.x - 2 * kOptionsMargin),
                                  std::min(590.0f, vp->WorkSize.y - 2 * kOptionsMargin)),
                           ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(680, 420), ImVec2(FLT_MAX, FLT_MAX));
  const std::string title = tr("opt.title") + kOptionsWindowId;
  keep_next_window_inside(title);
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
    // The body takes the height the bar leaves (500 at the default size), so the
    // bar stays in view in a smaller window.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float bar = std::max(ImGui::GetFrameHeight(), kButtonMinSize.y) + 6 + 3 * style.ItemSpacing.y;
    body(app, p, flags, now, std::max(kOptionsMinBodyHeight, ImGui::GetContentRegionAvail().y - bar), themes);
    dialog_separator(6);
    bottom_bar(app, p, flags, now);
  }
  ImGui::End();
  if (!open) app.options_open = false;
  // Opened again, the folder fields show what is stored.
  if (!app.options_open) app.folder_drafts.clear();
  apply_changes(app, flags, now);
}

}  // namespace kvd::ui
