/*
 * Builds the whole menu bar anew each frame with Dear ImGui. menu_bar makes a Bar on the stack,
 * which takes the selection and the queue list once, and calls its menu methods in order; a menu
 * that is not open returns at once. A click leaves by pushing to frame.actions, by setting a flag
 * or calling a method on app, or by writing app.settings. A chosen queue and the save after a View
 * change are held in Bar until the bar has ended. The submenu helpers at the top come in pairs,
 * and an open list must be ended by its partner.
 */
#include "gui/main_window/menu_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>

#include "gui/store/settings.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/toolkit/outside_text.h"

namespace kvd::ui {
namespace {

using store::EndAction;

constexpr float kMenuWidth = 260, kSubmenuWidth = 240, kQueueListWidth = 220;

// The space below a submenu entry's label, and the entry's label size popped.
void end_row(float pad) {
  // ImGui adds ItemSpacing.y after the label, so it is taken off the padding: with a pad of 7 and
  // a spacing of 4, the Dummy is 3 high and the gap still comes to 7.
  ImGui::Dummy(ImVec2(0, pad - ImGui::GetStyle().ItemSpacing.y));
  ImGui::PopFont();
}

// A menu of a fixed width. A menu that stays closed leaves no size behind for
// the next window begun.
bool begin_menu(const std::string& label, float width, bool enabled = true) {
  // Equal least and greatest widths pin the width, while the height stays free from 0 up.
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, FLT_MAX));
  bool open = ImGui::BeginMenu(label.c_str(), enabled);
  if (!open) ImGui::GetCurrentContext()->NextWindowData.ClearFlags();
  return open;
}

// A submenu entry with its icon before the label, in a row as tall as the others
// and its label in their size. Open, it is ended by end_icon_menu.
bool begin_icon_menu(IconKind icon, const std::string& label, float width, bool enabled, Color a, Color b) {
  // The parent and its draw list are taken before the list is begun; once it is open, the current
  // window is the submenu, and the icon would land in there.
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImRect row(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + kMenuRowHeight));
  // Popped in the parent once the list has ended: the list is begun inside it.
  ImGui::PushFont(ui_font(kMenuRowText));
  // Half of what the label leaves of the row height, used above and below it. It depends on the
  // font pushed just before, so it can't be worked out earlier.
  const float pad = (kMenuRowHeight - ImGui::GetTextLineHeight()) / 2;
  ImGui::Dummy(ImVec2(0, pad - ImGui::GetStyle().ItemSpacing.y));
  // Room for the icon, which is drawn around x 18 and so covers 10 to 26, ahead of the label at
  // 30.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 30);
  bool open = begin_menu(label, width, enabled);
  const Color weak = current_look().weak_text;
  ImVec2 c(at.x + 18, at.y + kMenuRowHeight / 2);
  paint_icon(dl, ImVec2(c.x - 8, c.y - 8), ImVec2(c.x + 8, c.y + 8), icon, enabled ? a : weak, enabled ? b : weak);
  if (!open) {
    // A closed entry finishes its own row here, so callers must call end_icon_menu only after a
    // true result; otherwise the font would be popped twice.
    end_row(pad);
    return false;
  }
  // ImGui nests a submenu of a plain popup (the row menu) as a popup of its own,
  // which keeps the pointer from the parent's other rows: close it as the pointer
  // goes to them, unless it heads right, toward the list.
  const ImGuiIO& io = ImGui::GetIO();
  // The current window here is the open submenu, so its rectangle is the list itself. A pointer at
  // rest has a delta of 0 and counts as not heading right.
  if (!(parent->Flags & ImGuiWindowFlags_ChildMenu) && parent->Rect().Contains(io.MousePos) &&
      !row.Contains(io.MousePos) && !ImGui::GetCurrentWindow()->Rect().Contains(io.MousePos) && io.MouseDelta.x <= 0) {
    // The begin stack counts the submenu too. With the row menu at level 0 and its submenu at
    // level 1 the size is 2, so one level is kept: the row menu stays and the submenu goes.
    ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size - 1, true);
  }
  // Even when just told to close, the list has been begun in this frame and needs its EndMenu.
  return true;
}

// After an open submenu's list: the rest of its row in the parent, so the rows
// below stay where they are while the list is open.
void end_icon_menu() {
  // EndMenu has to come first, so that the padding goes into the parent window. The label's font
  // is still pushed, which makes the padding the same as the one above the label.
  ImGui::EndMenu();
  end_row((kMenuRowHeight - ImGui::GetTextLineHeight()) / 2);
}

// A radio-style entry of a submenu; the menu stays open.
bool choice(const std::string& label, bool selected) {
  ImGui::PushFont(ui_font(14.0f));
  bool clicked = ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_DontClosePopups);
  ImGui::PopFont();
  return clicked;
}

// The same for a name from a file (a theme's, a language's), known by `id`.
bool named_choice(std::string_view name, std::string_view id, bool selected) {
  ImGui::PushFont(ui_font(14.0f));
  // The id keeps two entries with the same name apart. The begin and end pointers are passed
  // because a string_view need not end in a null character.
  ImGui::PushID(id.data(), id.data() + id.size());
  bool clicked = selectable_text(name, selected, ImGuiSelectableFlags_DontClosePopups);
  ImGui::PopID();
  ImGui::PopFont();
  return clicked;
}

// An entry that closes the menu when clicked.
bool entry(bool enabled, IconKind icon, const char* key, Color a, Color b, std::string_view shortcut = {}) {
  // Gives true only in the frame of the click, so callers can hang their effect on it directly.
  if (!menu_item_with_icon(enabled, icon, tr(key), shortcut, a, b)) return false;
  ImGui::CloseCurrentPopup();
  return true;
}

// Lives for one menu_bar call. Members are initialised in declaration order, and later ones read
// earlier ones: selection reads app, first reads selection, and a reads frame. Keep that order
// when adding or moving members.
struct Bar {
  Bar(app::App& app_, MenuBarState& state_, const MenuBarFrame& frame_) : app(app_), state(state_), frame(frame_) {}
  app::App& app;
  MenuBarState& state;
  const MenuBarFrame& frame;
  Ids selection = app.selection;
  std::optional<std::uint64_t> first = selection.empty() ? std::nullopt : std::optional(selection.front());
  QueueChoices queues = queue_choices(app.settings);
  // Set by the Downloads menu and pushed by menu_bar after the bar has ended, behind whatever the
  // menus pushed directly.
  std::optional<UiAction> queued;
  bool settings_changed = false;
  // Copies from the start of the frame: a theme picked in View replaces frame.palette, but the
  // menus drawn after it keep these colours until the next frame.
  Color a = frame.palette.accent, b = frame.palette.accent2;

  void push(UiAction action) { frame.actions.push_back(std::move(action)); }

  void file() {
    // ImGui wants EndMenu only for a menu that opened, hence the early return here and in the
    // other menus.
    if (!begin_menu(tr("menu.file"), kMenuWidth)) return;
    if (entry(true, IconKind::add, "act.add_url", a, b, "Ctrl+N")) push(act::AddUrl{});
    if (entry(true, IconKind::list, "act.batch", a, b)) push(act::OpenBulk{act::BulkMode::Pattern});
    if (entry(true, IconKind::document, "act.batch_clip", a, b)) push(act::OpenBulk{act::BulkMode::List});
    if (entry(true, IconKind::globe, "act.grabber", a, b)) push(act::OpenBulk{act::BulkMode::Grabber});
    menu_separator();
    if (entry(true, IconKind::download, "act.import", a, b)) push(act::ImportList{});
    // With no downloads there is nothing to export, so the entry is greyed out.
    if (entry(!app.downloads.empty(), IconKind::tray_arrow, "act.export", a, b)) push(act::ExportList{});
    menu_separator();
    // Left open: the window closes at the end of the frame.
    if (menu_item_with_icon(true, IconKind::stop, tr("act.exit"), "", a, b)) push(act::Exit{});
    ImGui::EndMenu();
  }

  void downloads() {
    if (!begin_menu(tr("menu.downloads"), kMenuWidth)) return;
    // Gates every entry that needs a selection. The ones below that dereference first rely on a
    // disabled entry never reporting a click.
    bool any = first.has_value();
    // This group passes the whole selection, while the open, folder and copy entries take only its
    // first id. With 7, 3 and 9 selected in that order, Stop gets all three and OpenFile gets 7.
    if (entry(any, IconKind::download, "act.download_now", a, b)) push(act::Start{selection});
    if (entry(any, IconKind::stop, "act.stop", a, b)) push(act::Stop{selection});
    if (entry(any, IconKind::queue_start, "act.redownload", a, b)) push(act::Redownload{selection});
    if (entry(any, IconKind::remove, "act.remove", a, b)) push(act::Remove{selection});
    if (auto chosen = add_to_queue_menu(any, selection, queues, a, b)) queued = std::move(chosen);
    menu_separator();
    if (entry(any, IconKind::play, "act.open", a, b)) push(act::OpenFile{*first});
    if (entry(any, IconKind::folder, "act.open_folder", a, b)) push(act::OpenFolder{*first});
    if (entry(any, IconKind::globe_meridians, "act.copy_url", a, b)) push(act::CopyUrl{*first});
    menu_separator();
    if (entry(true, IconKind::stop_all, "act.stop_all", a, b)) push(act::StopAll{});
    if (entry(true, IconKind::delete_done, "act.delete_completed", a, b)) push(act::DeleteCompleted{});
    ImGui::EndMenu();
  }

  // Points into app.settings.queues, so use the result before that list changes. Null when no
  // queue has the id.
  store::Queue* user_queue(std::uint32_t id) {
    for (auto& q : app.settings.queues)
      if (q.id == id) return &q;
    return nullptr;
  }

  void queues_menu() {
    if (!begin_menu(tr("cat.queues"), kMenuWidth)) return;
    std::uint32_t q = current_queue(app);
    // Start and stop are enabled in turn from this one flag, so just one of them can be clicked.
    bool running = app.running_queues.contains(q);
    if (entry(!running, IconKind::queue_start, "act.start_queue", a, b)) push(act::StartQueue{q});
    if (entry(running, IconKind::queue_stop, "act.stop_queue", a, b)) push(act::StopQueue{q});
    menu_separator();
    if (entry(true, IconKind::clock, "act.scheduler", a, b)) open_options(9, q);
    if (begin_icon_menu(IconKind::check, tr("end.title"), kSubmenuWidth, true, a, b)) {
      // The main queue, id 0, keeps its end action in settings.queue_end; a user's queue keeps it
      // in its own end field. If the id matches no queue, the mark in the list falls back to the
      // main queue's value.
      store::Queue* user = q == 0 ? nullptr : user_queue(q);
      EndAction current = user ? user->end : app.settings.queue_end;
      static constexpr std::pair<EndAction, const char*> kEnds[] = {{EndAction::Nothing, "end.nothing"},
                                                                    {EndAction::Exit, "end.exit"},
                                                                    {EndAction::Sleep, "end.sleep"},
                                                                    {EndAction::Hibernate, "end.hibernate"},
                                                                    {EndAction::Shutdown, "end.shutdown"}};
      for (const auto& [value, key] : kEnds) {
        if (!choice(tr(key), value == current)) continue;
        // A queue deleted meanwhile keeps nothing; the settings are written all the same.
        if (q == 0) app.settings.queue_end = value;
        else if (user) user->end = value;
        // Saved on the spot, unlike the View changes, which wait for settings_changed.
        app.save_settings();
        // choice keeps the menu open by its flag, so closing has to be asked for here.
        ImGui::CloseCurrentPopup();
      }
      end_icon_menu();
    }
    ImGui::EndMenu();
  }

  // Only records what to show: the flag, the page and the queue the page starts from.
  void open_options(std::uint8_t page, std::uint32_t queue) {
    app.options_open = true;
    app.options_page = page;
    app.scheduler_queue = queue;
  }

  void view() {
    if (!begin_menu(tr("menu.view"), kMenuWidth)) return;
    // Several changes here still cost one save, since each only raises the flag that menu_bar
    // reads at the end.
    if (view_menu_item_with_icon(app.settings.show_categories, tr("view.categories"), a)) settings_changed = true;
    if (view_menu_item_with_icon(app.settings.show_details, tr("view.details"), a)) settings_changed = true;
    menu_separator();
    if (begin_icon_menu(IconKind::paint_palette, tr("view.theme"), kSubmenuWidth, true, a, b)) {
      for (const auto& theme : frame.themes) {
        // While the theme follows the system no entry is marked, even if the stored id matches.
        // Picking one turns following off, so the mark then appears.
        bool selected = theme.id == app.settings.theme && !app.settings.follow_system;
        if (!named_choice(theme_display_name(theme), theme.id, selected)) continue;
        app.settings.theme = theme.id;
        app.settings.follow_system = false;
        settings_changed = true;
        // frame is const, but its palette is a reference, so this writes the caller's palette and
        // is seen by whatever reads it later in the frame.
        frame.palette = apply_theme(frame.themes, theme.id);
      }
      end_icon_menu();
    }
    // Kept in a variable because the cached list is dropped further down, after the menus have
    // ended.
    bool languages_open = begin_icon_menu(IconKind::globe_meridians, tr("view.language"), kSubmenuWidth, true, a, b);
    if (languages_open) {
      apply_fonts(app.settings.lang);
      // Filled in the first frame the list is open and reused while it stays open.
      if (!state.languages) state.languages = available_languages();
      for (const auto& lang : *state.languages) {
        if (!named_choice(lang.name, lang.code, lang.code == app.settings.lang)) continue;
        app.settings.lang = lang.code;
        // The new language and its fonts apply at once; only the save waits for the end of the
        // bar.
        set_language(lang.code);
        apply_fonts(lang.code);
        settings_changed = true;
      }
      end_icon_menu();
    }
    ImGui::EndMenu();
    // Listing the language folders waits until the list opens again.
    if (!languages_open) state.languages.reset();
  }

  void tools() {
    if (!begin_menu(tr("menu.tools"), kMenuWidth)) return;
    if (begin_icon_menu(IconKind::gauge, tr("act.speed_limiter"), kSubmenuWidth, true, a, b)) {
      // The two choices work on a copy, and the setting is touched only if the copy ends up
      // different. With the limit off, clicking "on" calls set_limit_on once; clicking "off" again
      // does nothing.
      bool on = app.settings.limit_on;
      if (choice(tr("act.limiter_on"), on)) on = true;
      if (choice(tr("act.limiter_off"), !on)) on = false;
      menu_separator();
      if (entry(true, IconKind::gear, "act.limiter_settings", a, b)) {
        app.options_open = true;
        app.options_page = 8;
      }
      end_icon_menu();
      // Runs after the submenu has ended, so the limit changes outside its drawing.
      if (on != app.settings.limit_on) set_limit_on(app, on);
    }
    if (entry(true, IconKind::pencil, "tb.customize", a, b)) app.toolbar_customize_open = true;
    menu_separator();
    // Leaves options_page alone, so the page set last still holds.
    if (entry(true, IconKind::gear, "act.options", a, b)) app.options_open = true;
    ImGui::EndMenu();
  }

  void help() {
    if (!begin_menu(tr("menu.help"), kMenuWidth)) return;
    // The update check and the feedback form come with their own windows.
    if (entry(true, IconKind::download, "help.check_update", a, b)) app.start_update_check(true);
    if (entry(true, IconKind::pencil, "fb.menu", a, b)) app.open_feedback_form();
    if (entry(true, IconKind::info, "help.about", a, b)) app.about_open = true;
    ImGui::EndMenu();
  }
};

}  // namespace

// Id 0 stands for the main queue wherever these pairs are used. One user queue with id 3 gives two
// pairs, 0 first and then 3.
QueueChoices queue_choices(const store::Settings& settings) {
  QueueChoices out;
  out.emplace_back(0, tr("queue.main"));
  for (const auto& q : settings.queues) out.emplace_back(q.id, q.name);
  return out;
}

std::uint32_t current_queue(const app::App& app) {
  // The filter's value is read as a queue id only when the filter is of the queue kind; any other
  // kind gives 0.
  return app.list_filter.kind == app::ListFilter::Kind::Queue ? app.list_filter.value : 0;
}

void menu_separator() {
  // The empty item moves the cursor down by one item spacing before the line is placed.
  ImGui::Dummy(ImVec2(0, 0));
  ImVec2 at = ImGui::GetCursorScreenPos();
  float w = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + 3), ImVec2(at.x + w, at.y + 3),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  // The line sits 3 into a strip of 6. The spacing ImGui adds itself is taken off: with a spacing
  // of 4 the item is 2 high.
  ImGui::Dummy(ImVec2(w, 6 - ImGui::GetStyle().ItemSpacing.y));
}

// Returns the action instead of pushing it, so each caller decides when it goes out. Empty if the
// submenu is closed or nothing was clicked.
std::optional<UiAction> add_to_queue_menu(bool enabled, const Ids& ids, const QueueChoices& queues, Color a,
                                          Color b) {
  std::optional<UiAction> chosen;
  if (!begin_icon_menu(IconKind::list, tr("act.add_to_queue"), kQueueListWidth, enabled, a, b)) return chosen;
  for (const auto& [id, name] : queues) {
    // Queues may share a name, so the id tells their entries apart.
    ImGui::PushID(static_cast<int>(id));
    if (menu_item_with_icon(true, IconKind::list, name, "", a, b)) {
      chosen = act::AddToQueue{ids, id};
      ImGui::CloseCurrentPopup();
    }
    ImGui::PopID();
  }
  end_icon_menu();
  return chosen;
}

void set_limit_on(app::App& app, bool on) {
  // The flag must be written first: apply_limit_schedule is not handed the new value.
  app.settings.limit_on = on;
  app.apply_limit_schedule();
}

void menu_bar(app::App& app, MenuBarState& state, const MenuBarFrame& frame) {
  Bar bar(app, state, frame);
  ImGui::PushFont(ui_font(14.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(20, ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 5));
  bool open = ImGui::BeginMenuBar();
  // The wider spacing and the font cover only BeginMenuBar. They are popped before any menu is
  // begun and whether or not the bar opened, so the stacks stay balanced.
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  if (open) {
    bar.file();
    bar.downloads();
    bar.queues_menu();
    bar.view();
    bar.tools();
    bar.help();
    ImGui::EndMenuBar();
  }
  if (bar.queued) frame.actions.push_back(std::move(*bar.queued));
  if (bar.settings_changed) app.save_settings();
}

}  // namespace kvd::ui
