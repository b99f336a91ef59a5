// Download windows and toasts, drawn in headless frames over a core with held jobs.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "gui/i18n/i18n.h"
#include "gui/main_window/download_windows.h"
#include "gui/main_window/frame.h"
#include "gui/main_window/toasts.h"
#include "gui/options_ui/options_window.h"
#include "gui/harness/outside_names.h"
#include "gui/options_ui/text_finder.h"
#include "gui/theme/theme_file.h"
#include "gui/toolkit/buttons.h"
#include "gui/toolkit/imcolor.h"
#include "view_fixture.h"

namespace kvd::ui::test {
namespace {

using store::ItemStatus;
using Ids = std::vector<std::uint64_t>;

const ImVec2 kDisplay(1200, 700);

struct Floating : CoreFixture {
  kvd::test::FrameDriver driver{kDisplay};
  Actions actions;
  ToastLayers layers;
  Palette palette = current_look().palette;

  kvd::test::FrameDriver::Ui windows() {
    return [this] { download_windows(*app, 1.0f / 60, actions); };
  }
  kvd::test::FrameDriver::Ui toasts() {
    return [this] { draw_toasts(*app, palette, actions, layers); };
  }
  static ImGuiWindow* window(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->WasActive ? w : nullptr;
  }
  void toast(double created, double lifetime, bool ok = true, std::optional<std::uint64_t> id = std::nullopt,
             std::string text = "Done") {
    app->toasts.push_back({id, std::move(text), "detail", created, lifetime, ok});
  }
  // Whether `text` was drawn whole in the title bar of `w` in the last frame.
  static bool title_shows(ImGuiWindow* w, std::string_view text) {
    const ImRect bar = w->TitleBarRect();
    for (const auto& found : drawn_texts(text))
      if (bar.Contains(ImRect(found.box.first, found.box.second))) return true;
    return false;
  }
  // Moves the frame clock and the core's input clock together.
  void frames_until(double t, const kvd::test::FrameDriver::Ui& ui) {
    driver.set_step(static_cast<float>(t - driver.time()));
    clock.frame = t;
    driver.frame(ui);
    driver.set_step(1.0f / 60);
  }
};

TEST(DownloadWindow, TitlesShowThePercentageUntilDone) {
  struct Case {
    std::optional<std::uint64_t> size;
    std::uint64_t done;
    ItemStatus status;
    const char* want;
  } cases[] = {
      {3'500'000'000, 1'200'000'000, ItemStatus::Downloading, "34%  setup.exe"},
      {3'500'000'000, 3'500'000'000, ItemStatus::Done, "setup.exe"},
      {std::nullopt, 500, ItemStatus::Stopped, "0%  setup.exe"},
      {0, 0, ItemStatus::Queued, "0%  setup.exe"},
  };
  for (const auto& c : cases) {
    store::Item row;
    row.dest = "/d/setup.exe";
    row.size = c.size;
    row.done = c.done;
    row.status = c.status;
    EXPECT_EQ(download_window_title(row), c.want);
  }
}

TEST_F(Floating, DownloadWindowsFollowTheListAndTheirCloseButtons) {
  rows({{1, "/d/a.iso", 100}, {2, "/d/b.zip", 100}});
  app->find(1)->done = 42;
  app->open_windows = {1, 99, 2};
  driver.frames(2, windows());
  EXPECT_EQ(app->open_windows, (Ids{1, 2})) << "an id with no download is dropped";
  ImGuiWindow* first = window("###indirme-penceresi1");
  ASSERT_TRUE(first);
  EXPECT_TRUE(title_shows(first, "42%  a.iso"));
  EXPECT_EQ(first->Size.x, 620);
  EXPECT_EQ(first->Size.y, 520);
  ASSERT_TRUE(window("###indirme-penceresi2"));

  app->find(1)->status = ItemStatus::Done;
  driver.frame(windows());
  EXPECT_EQ(window("###indirme-penceresi1"), first) << "the same window under its new title";

  // The newest window lies on top; its title bar's close button sits at the right end.
  ImGuiWindow* top = window("###indirme-penceresi2");
  const ImGuiStyle& style = ImGui::GetStyle();
  const float button = ImGui::GetFontSize();
  driver.click(ImVec2(top->Pos.x + top->Size.x - style.FramePadding.x - button / 2,
                      top->Pos.y + style.FramePadding.y + button / 2),
               windows());
  EXPECT_EQ(app->open_windows, (Ids{1}));

  app->downloads.clear();
  driver.frames(2, windows());
  EXPECT_TRUE(app->open_windows.empty()) << "a removed download closes its window";
  EXPECT_FALSE(window("###indirme-penceresi1"));
}

// A download window's title shows its file's name whole, whatever it holds.
TEST_F(Floating, DownloadWindowTitlesShowNamesWhole) {
  std::vector<RowSpec> specs;
  for (std::size_t i = 0; i < kvd::test::kOutsideNames.size(); ++i)
    specs.push_back({i + 1, "/d/" + std::string(kvd::test::kOutsideNames[i]) + ".bin", 100, ItemStatus::Done});
  rows(specs);
  for (const auto& spec : specs) {
    SCOPED_TRACE(spec.path);
    app->open_windows = {spec.id};
    driver.frames(2, windows());
    ImGuiWindow* w = window(("###indirme-penceresi" + std::to_string(spec.id)).c_str());
    ASSERT_TRUE(w);
    EXPECT_TRUE(title_shows(w, std::filesystem::path(spec.path).filename().string()));
  }
}

TEST(ToastVisibility, SlidesInThenOutAfterItsLifetime) {
  struct Case {
    float age;
    double lifetime;
    float want;
  } cases[] = {
      {0, 9, 0},          {0.175f, 9, 0.875f}, {0.35f, 9, 1}, {5, 9, 1},
      {9.2f, 9, 0.875f},  {9.4f, 9, 0},        {20, 9, 0},    {1000, 0, 1},
  };
  for (const auto& c : cases) EXPECT_NEAR(toast_visibility(c.age, c.lifetime), c.want, 1e-4) << c.age;
}

TEST_F(Floating, OnlyTheNewestThreeToastsStackFromTheCorner) {
  for (int i = 0; i < 4; ++i) toast(0, 0, true, std::nullopt, "toast " + std::to_string(i));
  frames_until(1, toasts());
  driver.frame(toasts());
  ASSERT_EQ(app->toasts.size(), 3u);
  EXPECT_EQ(app->toasts[0].text, "toast 1") << "the oldest is pushed out";
  ImGuiWindow* lowest = window("##toast0");
  ImGuiWindow* next = window("##toast1");
  ASSERT_TRUE(lowest && next && window("##toast2"));
  EXPECT_FALSE(window("##toast3"));
  EXPECT_FLOAT_EQ(lowest->Pos.x + lowest->Size.x, kDisplay.x - 16);
  EXPECT_FLOAT_EQ(lowest->Pos.y + lowest->Size.y, kDisplay.y - 40);
  EXPECT_FLOAT_EQ(next->Pos.y + next->Size.y, kDisplay.y - 40 - 134);
}

TEST_F(Floating, TheLifeBarRunsDownOverTheLifetime) {
  toast(0, 9);
  frames_until(4.5, toasts());
  driver.frame(toasts());
  const ImU32 track = im_u32(color_from_rgb(palette.line, 204.0f / 255.0f));
  const auto bar = driver.bounds_of(track);
  ASSERT_TRUE(bar);
  EXPECT_NEAR(bar->second.x - bar->first.x, 360, 2) << "the full width, less the rounded ends";
  EXPECT_NEAR(bar->second.y - bar->first.y, 3, 1.5);
  // Half the life is left: the left half is filled, the right half shows the track.
  const float y = (bar->first.y + bar->second.y) / 2;
  auto at = [&](float share) { return driver.fill_at(ImVec2(bar->first.x + 360 * share, y)); };
  EXPECT_EQ(at(0.25f), im_u32(palette.ok));
  EXPECT_EQ(at(0.75f), track);

  app->toasts[0].lifetime = 0;
  driver.frame(toasts());
  EXPECT_FALSE(driver.bounds_of(track))
      << "a toast that stays until closed has no bar";
}

// The toast's button and a key of the table in one frame: the toast's action
// runs first, so the file opens before the row is removed.
TEST_F(Floating, AToastsButtonActsBeforeTheFramesOtherActions) {
  set_language("en");
  rows({{1, (dir.path() / "song.mp3").string(), 4, ItemStatus::Done}});
  app->selection = {1};
  app->settings.confirm_delete = false;
  toast(0, 0, true, 1);
  MainView view;
  view.palette = palette;
  auto ui = [&] { update(*app, view); };
  frames_until(1, ui);
  driver.frame(ui);
  auto button = driver.bounds_of(im_u32(accent_button_colors(palette.accent).fill));
  ASSERT_TRUE(button) << "the open button";
  driver.move_mouse((button->first + button->second) * 0.5f);
  driver.frame(ui);
  driver.press();
  driver.frame(ui);
  driver.release();
  driver.key(ImGuiKey_Delete, true);
  driver.frame(ui);
  driver.key(ImGuiKey_Delete, false);
  EXPECT_EQ(desktop.events, (std::vector<std::string>{"open:song.mp3"}));
  EXPECT_TRUE(app->downloads.empty());
  EXPECT_TRUE(app->toasts.empty()) << "its button closes the toast";
}

// Windows opened in one frame stack in the order they are drawn: Options goes
// under About.
TEST_F(Floating, OptionsIsDrawnBeforeAbout) {
  app->options_open = true;
  app->about_open = true;
  MainView view;
  view.palette = palette;
  driver.frames(3, [&] { update(*app, view); });
  ImGuiWindow* options = ImGui::FindWindowByID(ImHashStr(kOptionsWindowId));
  ImGuiWindow* about = ImGui::FindWindowByID(ImHashStr("###hakkinda"));
  ASSERT_TRUE(options && about);
  EXPECT_LT(options->BeginOrderWithinContext, about->BeginOrderWithinContext);
}


// A card under the Options window's Close button: the window is drawn over it.
TEST_F(Floating, ToastsLieBeneathOtherWindowsButAbovePanels) {
  set_language("en");
  toast(0, 0, true, std::nullopt, "Download complete");
  app->options_open = true;
  MainView view;
  view.palette = palette;
  auto ui = [&] { update(*app, view); };
  frames_until(1, ui);
  ImGui::SetWindowPos("###secenekler", ImVec2(kDisplay.x - 940, kDisplay.y - 590));
  driver.frames(3, ui);
  auto order = [](const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w ? GImGui->Windows.index_from_ptr(GImGui->Windows.find(w)) : -1;
  };
  ASSERT_GE(order("##toast0"), 0);
  ASSERT_GE(order("###secenekler"), 0);
  EXPECT_LT(order("##toast0"), order("###secenekler")) << "the Options window lies on the card";
  EXPECT_GT(order("##toast0"), order("##main")) << "the card lies on the panels";
}


// A running download with many connections, at the window's default size and in
// the program's fonts: the button row is in view, and the connection table shows
// every row or scrolls.
TEST_F(Floating, ARunningDownloadsWindowShowsItsButtonsAndAllItsConnections) {
  set_language("en");
  kvd::test::FrameDriver shown(ImVec2(1280, 780), true);
  apply_theme(load_theme_list(), "marlune-lacivert");  // the program's style in this context
  rows({{1, "/d/film.mkv", 1600, ItemStatus::Downloading}});
  running(1, 1000);
  std::vector<PartSnapshot> parts;
  for (std::uint64_t i = 0; i < 16; ++i) parts.push_back({i * 100, i * 100 + 40, i * 100 + 99, true});
  app->running[1].shares.progress->set_parts(parts);
  app->open_windows = {1};
  shown.frames(3, windows());
  ImGuiWindow* w = window("###indirme-penceresi1");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Size.y, kDownloadWindowHeight);
  EXPECT_FALSE(w->ScrollbarY) << "the window's content is taller than the window";
  EXPECT_LE(w->DC.CursorMaxPos.y, w->InnerClipRect.Max.y + 1) << "Pause and Close below the fold";
  ImGuiWindow* table = nullptr;
  for (ImGuiWindow* c : GImGui->Windows)
    if (c->ParentWindow == w && std::string_view(c->Name).find("##connections") != std::string_view::npos) table = c;
  ASSERT_TRUE(table);
  const bool all_shown = table->DC.CursorMaxPos.y <= table->InnerClipRect.Max.y + 1;
  EXPECT_TRUE(all_shown || table->ScrollbarY) << "rows hidden with no scroll bar";
  EXPECT_GE(table->Size.y, 3 * ImGui::GetTextLineHeight()) << "at least a few rows in view";
}

// Every window the main window hosts, opened at its default place and size, stays
// whole inside the main window as that shrinks to its least size and grows again:
// title bar, close button, footer and all.
TEST_F(Floating, HostedWindowsStayInsideTheMainWindowAtEverySize) {
  set_language("en");
  rows({{1, (dir.path() / "a.iso").string(), 1000, ItemStatus::Stopped}});
  app->open_windows = {1};
  app->bulk = app::BulkState::make(app::BulkMode::List);
  app->zip_window = app::ZipWindowState{};
  app->options_open = true;
  app->about_open = true;
  app->toolbar_customize_open = true;
  MainView view;
  view.palette = palette;
  view.themes = load_theme_list();
  auto ui = [&] { update(*app, view); };
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 780);
  frames_until(1, ui);
  driver.frames(3, ui);
  auto hosted = [] {
    std::vector<ImGuiWindow*> out;
    constexpr ImGuiWindowFlags kNot = ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup |
                                      ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoBringToFrontOnFocus;
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->WasActive && !(w->Flags & kNot)) out.push_back(w);
    return out;
  };
  ASSERT_EQ(hosted().size(), 6u) << "download, batch, ZIP, Options, About and the toolbar's windows";
  for (const ImVec2 size : {ImVec2(900, 520), ImVec2(1040, 600), ImVec2(900, 520), ImVec2(1280, 780)}) {
    io.DisplaySize = size;
    driver.frames(3, ui);
    for (ImGuiWindow* w : hosted()) {
      EXPECT_GE(w->Pos.x, 0) << w->Name << " at " << size.x << "x" << size.y;
      EXPECT_GE(w->Pos.y, 0) << w->Name << " at " << size.x << "x" << size.y;
      EXPECT_LE(w->Pos.x + w->Size.x, size.x) << w->Name << " at " << size.x << "x" << size.y;
      EXPECT_LE(w->Pos.y + w->Size.y, size.y) << w->Name << " at " << size.x << "x" << size.y;
    }
    // The batch window's footer and the download window's button row are in view.
    for (const char* key : {"bulk.add", "act.open_folder"}) {
      const auto found = drawn_texts(tr(key));
      ASSERT_FALSE(found.empty()) << key;
      for (const auto& f : found) EXPECT_LE(f.box.second.y, size.y) << key << " at " << size.x << "x" << size.y;
    }
  }
}

// A notice that a window's button raised (no file chooser on this desktop) lies
// above that window, where it can be read while the window stays open.
TEST_F(Floating, ANoticeRaisedFromAWindowLiesAboveIt) {
  set_language("en");
  desktop.has_chooser = false;
  app->options_open = true;
  MainView view;
  view.palette = palette;
  auto ui = [&] { update(*app, view); };
  frames_until(1, ui);
  driver.frames(2, ui);
  app->choose_folder("folder", dir.path());  // as a folder button of Options asks
  driver.frames(3, ui);
  ASSERT_EQ(app->toasts.size(), 1u);
  EXPECT_EQ(app->toasts[0].text, tr("chooser.none"));
  auto order = [](const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w ? GImGui->Windows.index_from_ptr(GImGui->Windows.find(w)) : -1;
  };
  ASSERT_GE(order("##toast0"), 0);
  EXPECT_GT(order("##toast0"), order(kOptionsWindowId)) << "the card lies on the Options window";
  // Another window brought forward later lies on the card.
  app->about_open = true;
  driver.frames(3, ui);
  EXPECT_LT(order("##toast0"), order("###hakkinda"));
  EXPECT_GT(order("##toast0"), order(kOptionsWindowId));
}

// The checksum field of a download's window ends inside the window at its default
// and its least width.
TEST_F(Floating, TheChecksumFieldFitsTheDownloadWindow) {
  set_language("en");
  rows({{1, "/d/a.iso", 1000}});
  app->open_windows = {1};
  app->selected_window_tab[1] = app::DownloadWindowTab::OnCompletion;
  for (float width : {620.0f, 520.0f}) {
    ImGui::SetWindowSize("###indirme-penceresi1", ImVec2(width, 520));
    driver.frames(3, windows());
    ImGuiWindow* w = window("###indirme-penceresi1");
    ASSERT_TRUE(w);
    ASSERT_EQ(w->Size.x, width);
    const auto field = driver.bounds_of(ImGui::GetColorU32(ImGuiCol_FrameBg));
    ASSERT_TRUE(field);
    EXPECT_LE(field->second.x, w->WorkRect.Max.x) << "at " << width;
  }
}

}  // namespace
}  // namespace kvd::ui::test
