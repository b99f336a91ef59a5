#pragma once
// The main window's panels in headless frames, with the pointer finding its way
// by ImGui's own hover state: a scan over a window stops where ImGui says the
// wanted item is hovered, so tests name items by label instead of by pixel.
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <string_view>

#include "gui/main_window/frame.h"
#include "view_fixture.h"

namespace kvd::ui::test {

// The active window whose name holds `part` (child windows are named parent/child_id).
inline ImGuiWindow* window_named(std::string_view part) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (ImGuiWindow* w : g.Windows)
    if (w->WasActive && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
  return nullptr;
}

// The popup opened last and still open.
inline ImGuiWindow* top_popup() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
}

inline ImGuiID id_in(ImGuiID seed, std::string_view label) { return ImHashStr(label.data(), label.size(), seed); }

// With the program's own fonts when `SystemFonts`, in all their sizes; else ImGui's one.
template <bool SystemFonts>
struct MainFixtureOf : CoreFixture {
  kvd::test::FrameDriver driver{ImVec2(1200, 700), SystemFonts};
  MainView view;
  Actions actions;

  void SetUp() override {
    CoreFixture::SetUp();
    driver.set_host_window(false);
    view.palette = current_look().palette;
  }
  kvd::test::FrameDriver::Ui ui() {
    return [this] { draw_panels(*app, view, actions); };
  }
  void frames(int n = 2) { driver.frames(n, ui()); }

  // Moves the pointer along the middle of `window` (down, or across for a bar)
  // until the item `id` is hovered.
  // `at`: where on the other axis, as a fraction of the window's extent.
  std::optional<ImVec2> find(ImGuiWindow* window, ImGuiID id, bool across = false, float at_fraction = 0.5f) {
    if (!window) return std::nullopt;
    ImRect r = window->Rect();
    float step = 5;
    float from = across ? r.Min.x : r.Min.y, to = across ? r.Max.x : r.Max.y;
    for (float v = from + 2; v < to; v += step) {
      ImVec2 at = across ? ImVec2(v, r.Min.y + r.GetHeight() * at_fraction)
                         : ImVec2(r.Min.x + r.GetWidth() * at_fraction, v);
      driver.move_mouse(at);
      driver.frame(ui());
      if (ImGui::GetCurrentContext()->HoveredId == id) return at;
    }
    return std::nullopt;
  }
  // The menu the last open_menu, right_click or enter_submenu opened.
  ImGuiWindow* menu = nullptr;

  // A menu row (or any item labelled by its id) of `menu`; `pushed`: an int id around it.
  std::optional<ImVec2> find_in_popup(std::string_view label, std::optional<int> pushed = std::nullopt,
                                      float at_fraction = 0.5f) {
    if (!menu || !menu->WasActive) return std::nullopt;
    ImGuiID seed = menu->ID;
    if (pushed) seed = ImHashData(&*pushed, sizeof(int), seed);
    return find(menu, id_in(seed, label), false, at_fraction);
  }
  // Hovers a submenu's entry, which opens it, and makes it the menu.
  bool enter_submenu(std::string_view label) {
    ImGuiWindow* parent = menu;
    if (!find_in_popup(label)) return false;
    frames(2);  // a new window takes its size in its second frame
    menu = top_popup();
    return menu && menu != parent;
  }
  // Opens the menu bar's menu with this title.
  bool open_menu(const std::string& title) {
    close_menus();
    ImGuiWindow* bar = window_named("##menu_bar");
    if (!bar) return false;
    ImGuiID menubar = id_in(bar->ID, "##menubar");
    auto at = find(bar, id_in(menubar, title), true);
    if (!at) return false;
    driver.click(*at, ui());
    frames(1);
    menu = top_popup();
    return menu != nullptr;
  }
  bool click_in_popup(std::string_view label, std::optional<int> pushed = std::nullopt, float at_fraction = 0.5f) {
    auto at = find_in_popup(label, pushed, at_fraction);
    if (!at) return false;
    driver.click(*at, ui());
    return true;
  }
  bool menu_open() { return top_popup() != nullptr; }
  void right_click(ImVec2 at) {
    close_menus();
    driver.move_mouse(at);
    driver.frame(ui());
    driver.press(1);
    driver.frame(ui());
    driver.release(1);
    frames(2);
    menu = top_popup();
  }
  // A click on the status bar, which closes every menu and does nothing else.
  void close_menus() {
    if (!menu_open()) return;
    ImGuiWindow* status = window_named("##status_bar");
    if (!status) return;
    driver.click(ImVec2(status->Rect().GetCenter().x, status->Rect().GetCenter().y), ui());
    menu = nullptr;
  }
};

using MainFixture = MainFixtureOf<false>;

}  // namespace kvd::ui::test
