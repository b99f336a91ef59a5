/*
 * Draws the toolbar row each frame and turns clicks into entries in the action list or direct
 * changes to the app's options state. The panel first takes one snapshot of the selection, the
 * running downloads and the current queue, and that snapshot decides which buttons are enabled. It
 * then lays the row out from the right edge, so the logo and search field claim their room before
 * the buttons. Buttons that do not fit move into a popup menu, which uses the same enabling and
 * click code as the row. Hover and flash effects outlive a single frame, so their state is kept
 * under ids derived from each button's id.
 */
#include "gui/main_window/toolbar.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "gui/i18n/i18n.h"
#include "gui/main_window/menu_bar.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/icons.h"
#include "gui/toolkit/imcolor.h"
#include "gui/logo/logo.h"
#include "gui/toolkit/repaint.h"
#include "gui/toolkit/textures.h"
#include "gui/toolkit/tooltip.h"
#include "gui/widgets/toolbar_items.h"

namespace kvd::ui {
namespace {

using store::ItemStatus;

constexpr float kLabelSize = 11.5f;
constexpr double kFlashSeconds = 0.35;

ImU32 alpha(Color c, float a) { return im_u32(color_from_rgb(c, std::clamp(a, 0.0f, 1.0f))); }

// What a click on an enabled button does.
void act_on(std::string_view id, app::App& app, const ToolbarState& state, Actions& actions) {
  // An id without a branch here does nothing when clicked, while toolbar_enabled lets unknown ids
  // through as enabled. A new button therefore needs a branch here and, if it can be unavailable,
  // a rule there.
  const Ids& sel = app.selection;
  if (id == "add") actions.push_back(act::AddUrl{});
  else if (id == "resume") actions.push_back(act::Start{sel});
  else if (id == "stop") actions.push_back(act::Stop{sel});
  else if (id == "stop_all") actions.push_back(act::StopAll{});
  else if (id == "remove") actions.push_back(act::Remove{sel});
  else if (id == "delete_done") actions.push_back(act::DeleteCompleted{});
  else if (id == "redownload") actions.push_back(act::Redownload{sel});
  else if (id == "queue_start") actions.push_back(act::StartQueue{state.queue_id});
  else if (id == "queue_stop") actions.push_back(act::StopQueue{state.queue_id});
  else if (id == "grabber") actions.push_back(act::OpenBulk{act::BulkMode::Grabber});
  else if (id == "batch") actions.push_back(act::OpenBulk{act::BulkMode::Pattern});
  else if (id == "batch_clip") actions.push_back(act::OpenBulk{act::BulkMode::List});
  else if (id == "options") app.options_open = true;
  else if (id == "scheduler") {
    app.options_open = true;
    app.options_page = 9;
    app.scheduler_queue = state.queue_id;
  } else if (id == "limiter") {
    set_limit_on(app, !app.settings.limit_on);
  }
}

// One button; true when an enabled one was clicked.
bool toolbar_button(const ToolbarAction& action, bool enabled, bool small, bool labels, const Palette& p) {
  std::string label = tr(action.label_key);
  ImVec2 size = toolbar_button_size(small, labels, label);
  ImGui::PushID(action.id.data(), action.id.data() + action.id.size());
  // The same id InvisibleButton makes below, taken up front so that the hover animation and the
  // tooltip keep one key whether the button is enabled or not.
  ImGuiID id = ImGui::GetID("##button");
  ImVec2 min = ImGui::GetCursorScreenPos();
  bool clicked = false, held = false, hovered = false;
  if (enabled) {
    clicked = ImGui::InvisibleButton("##button", size);
    held = ImGui::IsItemActive();
  } else {
    // A disabled button still takes its space and can be hovered, but a Dummy has no id and so can
    // never be pressed or become active.
    ImGui::Dummy(size);
  }
  hovered = ImGui::IsItemHovered();
  ImVec2 max(min.x + size.x, min.y + size.y);
  float h = animate_bool(id, enabled && hovered, 0.15f);
  float flash = 0;
  ImGuiStorage* store = ImGui::GetStateStorage();
  // Hashed with the button's id as seed, so each button keeps a click time of its own in the
  // window's storage.
  const ImGuiID clicked_at = ImHashStr("##clicked_at", 0, id);
  double now = ImGui::GetTime();
  // Full flash while the button is held, and again on the frame of the release, which stores the
  // time. After that the flash fades linearly: 0.07 s after the click it is 1 - 0.07 / 0.35 = 0.8.
  // The default of -1 means never clicked.
  if (enabled && held) {
    flash = 1;
  } else if (enabled && clicked) {
    store->SetFloat(clicked_at, static_cast<float>(now));
    repaint().request_now();
    flash = 1;
  } else if (float t = store->GetFloat(clicked_at, -1); t >= 0) {
    flash = static_cast<float>(1 - (now - t) / kFlashSeconds);
    // Another frame is asked for only while some flash is left, so the fade keeps moving and the
    // requests end with it.
    if (flash > 0) repaint().request_now();
    else flash = 0;
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 in_min(min.x + 1, min.y + 1), in_max(max.x - 1, max.y - 1);
  if (h > 0) {
    dl->AddRectFilled(in_min, in_max, alpha(p.hover, h), p.rounding);
    dl->AddRect(in_min, in_max, alpha(p.accent, h * 0.5f), p.rounding, 0, 1);
  }
  if (flash > 0) {
    dl->AddRectFilled(in_min, in_max, alpha(p.accent, flash * 0.32f), p.rounding);
    dl->AddRect(in_min, in_max, alpha(p.accent, flash), p.rounding, 0, 1.5f);
  }
  float icon = small ? 18 : 24;
  float cx = (min.x + max.x) / 2;
  float cy = labels ? min.y + icon / 2 + 8 : (min.y + max.y) / 2;
  // A held button sinks by one pixel; otherwise the icon rises by up to two as the hover animation
  // runs.
  cy += enabled && held ? 1 : -2 * h;
  Color a = enabled ? p.accent : color_from_rgb(p.sub, 0.45f);
  Color b = enabled ? p.accent2 : color_from_rgb(p.sub, 0.45f);
  paint_icon(dl, ImVec2(cx - icon / 2, cy - icon / 2), ImVec2(cx + icon / 2, cy + icon / 2), action.icon, a, b);
  if (labels) {
    ImFont* font = ui_font(kLabelSize);
    ImVec2 ts = font->CalcTextSizeA(kLabelSize, FLT_MAX, 0, label.c_str());
    dl->AddText(font, kLabelSize, ImVec2(cx - ts.x / 2, max.y - 11 - ts.y / 2),
                enabled ? im_u32(p.text) : alpha(p.sub, 0.6f), label.c_str());
  }
  if (enabled && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // The name shows for an enabled button under the pointer, until it is clicked.
  control_tooltip(id, hovered, enabled, clicked || held, label);
  ImGui::PopID();
  return clicked;
}

// The image for the dark or the light palette, 52 px high at its own aspect.
void logo(ToolbarView& view, const Palette& p) {
  // Works only when there is no texture yet or the palette flag has changed. Every early return
  // below leaves the view untouched, so the next frame tries again.
  if (view.logo && view.logo_dark == p.dark) return;
  std::vector<LogoShape> shapes = parse_logo_svg(p.dark ? LOGO_SVG_DARK : LOGO_SVG_LIGHT);
  if (shapes.empty()) return;
  float x0 = shapes[0].min_x, y0 = shapes[0].min_y, x1 = shapes[0].max_x, y1 = shapes[0].max_y;
  for (const auto& s : shapes) {
    x0 = std::min(x0, s.min_x);
    y0 = std::min(y0, s.min_y);
    x1 = std::max(x1, s.max_x);
    y1 = std::max(y1, s.max_y);
  }
  // An empty box would make the division by its height below meaningless.
  if (x1 <= x0 || y1 <= y0) return;
  View box{x0, y0, x1 - x0, y1 - y0};
  // Shapes spanning 200 by 50 give a width of 200 * 52 / 50 = 208; the lower bound of 1 keeps a
  // very narrow drawing from rounding to no width.
  auto width = static_cast<std::uint32_t>(std::max(1L, std::lround(box.width * 52 / box.height)));
  view.logo = named_texture(p.dark ? "marlune-logo-dark" : "marlune-logo-light",
                            [&] { return rasterize_shapes(shapes, box, width, 52); });
  view.logo_size = ImVec2(static_cast<float>(width), 52);
  view.logo_dark = p.dark;
}

}  // namespace

ToolbarState toolbar_state(const app::App& app) {
  ToolbarState s;
  s.has_selection = !app.selection.empty();
  s.any_running = !app.running.empty();
  // Holds pointers into app.downloads, good only while that list stays unchanged, which it does
  // within this function. It is filled only when something is selected, to spare the pass
  // otherwise.
  std::unordered_map<std::uint64_t, const store::Item*> by_id;
  if (!app.selection.empty())
    for (const auto& row : app.downloads) by_id.emplace(row.id, &row);
  for (auto id : app.selection) {
    auto it = by_id.find(id);
    // A selected id that is no longer in the list enables neither resume nor stop, though it still
    // counts towards has_selection.
    if (it == by_id.end()) continue;
    bool running = app.running.contains(id);
    // One fitting row is enough, so a mixed selection can enable both buttons. A single queued row
    // that is not running does so too: it is not done, and it is queued.
    if (!running && it->second->status != ItemStatus::Done) s.can_resume = true;
    if (running || it->second->status == ItemStatus::Queued || app.waits_for_network(id)) s.can_stop = true;
  }
  s.any_finished = std::any_of(app.downloads.begin(), app.downloads.end(),
                               [](const store::Item& row) { return row.status == ItemStatus::Done; });
  s.queue_id = current_queue(app);
  s.queue_running = app.running_queues.contains(s.queue_id);
  return s;
}

bool toolbar_enabled(std::string_view id, const ToolbarState& s) {
  if (id == "resume") return s.can_resume;
  if (id == "stop") return s.can_stop;
  if (id == "remove" || id == "redownload") return s.has_selection;
  if (id == "stop_all") return s.any_running;
  if (id == "delete_done") return s.any_finished;
  if (id == "queue_start") return !s.queue_running;
  if (id == "queue_stop") return s.queue_running;
  return true;
}

ImVec2 toolbar_button_size(bool small, bool labels, std::string_view label) {
  // Without labels the text is not measured, and with them it affects the width alone. Callers
  // that need just the height can therefore pass an empty label.
  if (!labels) return small ? ImVec2(30, 30) : ImVec2(42, 42);
  float text = ui_font(kLabelSize)->CalcTextSizeA(kLabelSize, FLT_MAX, 0, label.data(), label.data() + label.size()).x;
  return small ? ImVec2(std::max(text + 14, 52.0f), 46) : ImVec2(std::max(text + 14, 64.0f), 58);
}

float toolbar_height(const store::Settings& settings) {
  return std::max(toolbar_button_size(settings.toolbar_small, settings.toolbar_labels, "").y, ImGui::GetFrameHeight());
}

namespace {

// The buttons that did not fit left of the search field, as a menu.
void overflow_menu(const std::vector<std::string>& items, std::size_t from, app::App& app, const ToolbarState& state,
                   Actions& actions) {
  if (!ImGui::BeginPopup("##toolbar_more")) return;
  for (std::size_t i = from; i < items.size(); ++i) {
    if (items[i] == kToolbarSeparator) continue;
    // Dereferenced unchecked: this relies on normalize_toolbar leaving only separators and ids
    // that toolbar_action knows.
    const ToolbarAction action = *toolbar_action(items[i]);
    const bool enabled = toolbar_enabled(action.id, state);
    // The part after ## is not displayed; it keeps the ImGui ids apart when two translated labels
    // are the same.
    const std::string label = tr(action.label_key) + "##" + std::string(action.id);
    if (ImGui::MenuItem(label.c_str(), nullptr, false, enabled)) act_on(action.id, app, state, actions);
  }
  ImGui::EndPopup();
}

}  // namespace

void toolbar_panel(app::App& app, ToolbarView& view, const Palette& p, Actions& actions) {
  ToolbarState state = toolbar_state(app);
  std::vector<std::string> items = normalize_toolbar(app.settings.toolbar);
  const bool small = app.settings.toolbar_small, labels = app.settings.toolbar_labels;
  ImVec2 row_min = ImGui::GetCursorScreenPos();
  float row_height = toolbar_button_size(small, labels, "").y;
  const float height = toolbar_height(app.settings);
  constexpr float kSpacing = 2, kSeparator = 6, kSearchGap = 12, kMoreWidth = 24;

  // From the right edge: the logo, a gap, the search field; it gives up width
  // down to its least before the buttons do.
  constexpr float kSearchWidth = 170, kSearchLeast = 120;
  logo(view, p);
  float logo_width = view.logo ? view.logo_size.x * 26 / view.logo_size.y : 0;
  float right = ImGui::GetWindowContentRegionMax().x;
  const float field_right = right - logo_width - (logo_width > 0 ? 12 : 0);
  std::vector<float> widths;
  float all = 0;
  for (const auto& item : items) {
    widths.push_back(item == kToolbarSeparator ? kSeparator
                                               : toolbar_button_size(small, labels, tr(toolbar_action(item)->label_key)).x);
    // Spacing is counted before every item but the first, as SameLine lays them out.
    all += widths.back() + (widths.size() > 1 ? kSpacing : 0);
  }
  // The content region's right edge is relative to the window, so the row's start is converted to
  // match.
  const float row_left = row_min.x - ImGui::GetWindowPos().x;
  // With field_right 800, row_left 10 and buttons totalling 640, the field gets 800 - 12 - 10 -
  // 640 = 138 and everything fits. With 700 the result would be 78, so it stays at 120 and the
  // buttons overflow.
  const float search_width = std::clamp(field_right - kSearchGap - row_left - all, kSearchLeast, kSearchWidth);
  const float x = field_right - search_width;
  // The buttons that fit left of the field; the rest behind a "more" button.
  std::size_t shown = items.size();
  const float room = x - kSearchGap - row_left;
  if (all > room) {
    // Each step keeps room for the "more" button. With room 100 and buttons 42 wide, the first
    // needs 42 + 2 + 24 = 68 and fits; the second would need 112, so one is shown.
    float used = 0;
    shown = 0;
    while (shown < items.size() && used + widths[shown] + kSpacing + kMoreWidth <= room) used += widths[shown++] + kSpacing;
  }

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kSpacing, ImGui::GetStyle().ItemSpacing.y));
  ImGui::BeginGroup();
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) ImGui::SameLine();
    if (items[i] == kToolbarSeparator) {
      ImGui::Dummy(ImVec2(kSeparator, row_height));
      continue;
    }
    auto action = *toolbar_action(items[i]);
    bool enabled = toolbar_enabled(action.id, state);
    if (toolbar_button(action, enabled, small, labels, p)) act_on(action.id, app, state, actions);
  }
  if (shown < items.size()) {
    if (shown > 0) ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("##more", ImVec2(kMoreWidth, row_height))) ImGui::OpenPopup("##toolbar_more");
    const ImU32 ink = im_u32(ImGui::IsItemHovered() ? p.accent : p.text);
    ImFont* font = ui_font(16);
    const ImVec2 ts = font->CalcTextSizeA(16, FLT_MAX, 0, "\u00BB");
    ImGui::GetWindowDrawList()->AddText(font, 16, ImVec2(at.x + (kMoreWidth - ts.x) / 2, at.y + (row_height - ts.y) / 2),
                                        ink, "\u00BB");
  }
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  // Called every frame because an open popup has to be submitted again each time; it returns at
  // once while closed.
  overflow_menu(items, shown, app, state, actions);

  float field_h = ImGui::GetFrameHeight();
  float centre = row_min.y + height / 2;
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + x, centre - field_h / 2));
  ImGui::SetNextItemWidth(search_width);
  ImGui::InputTextWithHint("##search", tr("find.hint").c_str(), &app.search_text);
  if (view.logo) {
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + right - logo_width, centre - 13));
    ImGui::Image(*view.logo, ImVec2(logo_width, 26));
  }
  // The search field and logo were placed by hand, so the cursor is set below the row again. The
  // empty item makes ImGui count that position in the window's extent.
  ImGui::SetCursorScreenPos(ImVec2(row_min.x, row_min.y + height));
  ImGui::Dummy(ImVec2(0, 0));

  // Enabled buttons, the field and other items with an id block this menu. A disabled button has
  // none, so a right click on it counts as background.
  if (ImGui::IsWindowHovered() && !ImGui::IsAnyItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
    ImGui::OpenPopup("##toolbar_menu");
  if (ImGui::BeginPopup("##toolbar_menu")) {
    if (ImGui::Button(tr("tb.customize").c_str())) {
      app.toolbar_customize_open = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

}  // namespace kvd::ui
