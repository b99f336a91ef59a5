#pragma once
// A core with no control channel and held job threads, a list of rows the test
// writes itself, and headless frames of the main window's panels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/app/fakes.h"
#include "gui/main_window/held_core.h"
#include "gui/harness/frames.h"
#include "gui/main_window/table.h"
#include "gui/store/settings.h"
#include "gui/toolkit/look.h"
#include "support/files.h"

namespace kvd::ui::test {

struct RowSpec {
  std::uint64_t id;
  std::string path;
  std::optional<std::uint64_t> size = std::nullopt;
  store::ItemStatus status = store::ItemStatus::Stopped;
  std::string desc = {};
};

inline store::Queue named_queue(std::uint32_t id, std::string name) {
  store::Queue q;
  q.id = id;
  q.name = std::move(name);
  return q;
}

struct CoreFixture : ::testing::Test {
  kvd::test::TempDir dir{"window"};
  app::test::FakeClock clock;
  app::test::FakeDesktop desktop;
  app::test::HeldThreads threads;
  std::unique_ptr<app::App> app;

  void SetUp() override {
    app = held_core(dir.path(), clock, desktop, threads);
  }
  void rows(const std::vector<RowSpec>& specs) {
    app->downloads.clear();
    for (const auto& s : specs) {
      store::Item item;
      item.id = s.id;
      item.url = "http://127.0.0.1:1/" + std::filesystem::path(s.path).filename().string();
      item.dest = s.path;
      item.size = s.size;
      item.status = s.status;
      item.desc = s.desc;
      app->downloads.push_back(item);
    }
  }
  void running(std::uint64_t id, double speed) { app->running[id].speed = speed; }
  // settings.json as written once the saves in flight are done.
  store::Settings saved_settings() {
    app->flush_saves();
    return store::load_settings(dir.path());
  }
};

// One press of `key` (with Ctrl when asked), seen by one frame of `ui`.
inline void press_key_in(kvd::test::FrameDriver& driver, const kvd::test::FrameDriver::Ui& ui, ImGuiKey key,
                         bool ctrl = false) {
  ImGui::GetIO().KeyCtrl = ctrl;
  driver.key(key, true);
  driver.frame(ui);
  driver.key(key, false);
  driver.frame(ui);
  ImGui::GetIO().KeyCtrl = false;
}

// Draws the table in every frame and remembers where it began.
struct TableFixture : CoreFixture {
  kvd::test::FrameDriver driver{ImVec2(1200, 600)};
  TableState state;
  Actions actions;
  bool dialog_open = false;
  ImVec2 origin;

  void draw() {
    origin = ImGui::GetCursorScreenPos();
    download_table(*app, state, TableFrame{current_look().palette, actions, 1.0f / 60, dialog_open, nullptr});
  }
  kvd::test::FrameDriver::Ui ui() {
    return [this] { draw(); };
  }
  ImVec2 row_at(int r) const {
    float step = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
    return ImVec2(origin.x + 60, origin.y + kHeaderHeight + step * static_cast<float>(r) + kRowHeight / 2);
  }
  ImVec2 header_at(int column) const {
    float x = origin.x + 10;
    for (int c = 0; c < column; ++c) x += c == 0 ? name_column_width(1200 - 2 * origin.x) : kFixedColumns[c - 1];
    return ImVec2(x, origin.y + kHeaderHeight / 2);
  }
  void click(ImVec2 at, bool ctrl = false, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    driver.click(at, ui());
    io.KeyCtrl = io.KeyShift = false;
  }
  void press_key(ImGuiKey key, bool ctrl = false) { press_key_in(driver, ui(), key, ctrl); }
  std::vector<std::uint64_t> shown_ids() {
    std::vector<std::uint64_t> ids;
    for (auto i : shown_rows(*app, state)) ids.push_back(app->downloads[i].id);
    return ids;
  }
};

}  // namespace kvd::ui::test
