// A download's window in headless frames: its tabs kept per download, the speed
// limit taken when the drag ends, the completion and checksum fields, the
// mirror list and the button row's actions.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "detail_fixture.h"
#include "gui/detail_ui/download_window.h"
#include "gui/i18n/i18n.h"
#include "gui/store/settings.h"
#include "gui/toolkit/imcolor.h"
#include "gui/widgets/toggle.h"

namespace kvd::ui::test {
namespace {

using app::DownloadWindowTab;
using store::ItemStatus;

struct DownloadWindow : CoreFixture {
  kvd::test::FrameDriver driver{ImVec2(800, 600)};
  Actions actions;
  const Palette& p = current_look().palette;
  std::uint64_t shown = 1;

  kvd::test::FrameDriver::Ui ui() {
    return [this] {
      if (const store::Item* row = app->find(shown)) {
        const store::Item copy = *row;
        download_window(*app, shown, copy, 0.016f, driver.time(), actions);
      }
    };
  }
  void show(DownloadWindowTab tab) {
    app->selected_window_tab[shown] = tab;
    driver.frames(2, ui());
  }
  // The boxes the theme's colours give away.
  std::pair<ImVec2, ImVec2> box_of(ImU32 colour) {
    auto box = driver.bounds_of(colour);
    EXPECT_TRUE(box);
    return box.value_or(std::pair{ImVec2(), ImVec2()});
  }
  std::pair<ImVec2, ImVec2> text_field() { return box_of(ImGui::GetColorU32(ImGuiCol_FrameBg)); }
  std::pair<ImVec2, ImVec2> switches_off() {
    return box_of(ImGui::GetColorU32(im_vec4(mix_color(p.widget, p.line, 0.6f))));
  }
  static ImVec2 middle(const std::pair<ImVec2, ImVec2>& b) {
    return ImVec2((b.first.x + b.second.x) / 2, (b.first.y + b.second.y) / 2);
  }
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    driver.frame(ui());
  }
  void drag(ImVec2 from, int dx, const std::function<void()>& during) { driver.drag(from, dx, ui(), during); }
};

TEST_F(DownloadWindow, TheChosenTabStaysWithItsDownloadForTheRun) {
  add_row(1, 1000, 10, ItemStatus::Stopped);
  add_row(2, 1000, 10, ItemStatus::Stopped);
  driver.frames(2, ui());
  EXPECT_EQ(app->selected_window_tab.at(1), DownloadWindowTab::Status) << "a first window starts on Status";
  const float x = 8 + ImGui::CalcTextSize(tr("dw.tab.status").c_str()).x + ImGui::GetStyle().ItemSpacing.x + 4;
  driver.click(ImVec2(x, 12), ui());
  EXPECT_EQ(app->selected_window_tab.at(1), DownloadWindowTab::Limit);

  shown = 2;  // the first window closed, another one drawn
  driver.frames(2, ui());
  EXPECT_EQ(app->selected_window_tab.at(2), DownloadWindowTab::Status);
  shown = 1;  // opened again
  driver.frames(2, ui());
  EXPECT_EQ(app->selected_window_tab.at(1), DownloadWindowTab::Limit);
}

TEST_F(DownloadWindow, TheLimitOfARunningDownloadIsTakenOnceWhenTheDragEnds) {
  add_row(1, 1000, 10, ItemStatus::Downloading).limit_kbs = 160;
  app::RunningJob& job = run(1);
  app->dirty = false;
  show(DownloadWindowTab::Limit);
  const ImVec2 at = middle(text_field());
  drag(at, 12, [&] {
    EXPECT_EQ(app->find(1)->limit_kbs, 160u) << "the row keeps its limit while the number moves";
    EXPECT_FALSE(app->dirty);
    EXPECT_EQ(job.control, app::Control::UserStop);
    EXPECT_FALSE(job.shares.progress->stop.load()) << "no restart in the middle of a drag";
  });
  const std::uint64_t taken = app->find(1)->limit_kbs;
  EXPECT_GT(taken, 160u);
  EXPECT_EQ((taken - 160) % 16, 0u) << "16 KB/s a point";
  EXPECT_TRUE(app->dirty) << "the list is saved with the new limit";
  EXPECT_EQ(job.control, app::Control::Restart);
  EXPECT_TRUE(job.shares.progress->stop.load()) << "the job ends and starts again under the new limit";

  job.control = app::Control::UserStop;
  app->dirty = false;
  driver.frames(3, ui());
  EXPECT_EQ(job.control, app::Control::UserStop) << "taken once";
  EXPECT_FALSE(app->dirty);
}

TEST_F(DownloadWindow, TheSwitchSetsAtLeastSixteenOrNothingAndAStoppedRowIsOnlyChanged) {
  app->settings.limit_kbs = 0;
  add_row(1, 1000, 10, ItemStatus::Stopped);
  show(DownloadWindowTab::Limit);
  app->dirty = false;
  driver.click(middle(switches_off()), ui());
  EXPECT_EQ(app->find(1)->limit_kbs, 16u) << "a general limit of 0 gives the lowest";
  EXPECT_TRUE(app->dirty);
  EXPECT_TRUE(app->running.empty()) << "a stopped download is not started";

  // Off again: the track is in the accent colour now.
  driver.frames(20, ui());
  auto on = driver.bounds_of(ImGui::GetColorU32(im_vec4(p.accent)));
  ASSERT_TRUE(on);
  driver.click(middle(*on), ui());
  EXPECT_EQ(app->find(1)->limit_kbs, 0u) << "back to the general limit";
}

TEST_F(DownloadWindow, WithTheLimitOffTheNumberCannotBeDragged) {
  app->settings.limit_kbs = 2048;
  add_row(1, 1000, 10, ItemStatus::Stopped);
  show(DownloadWindowTab::Limit);
  app->dirty = false;
  // The field is greyed: its fill is the disabled one.
  ImVec4 grey = ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
  grey.w *= ImGui::GetStyle().DisabledAlpha;
  auto field = driver.bounds_of(ImGui::GetColorU32(grey));
  ASSERT_TRUE(field);
  drag(middle(*field), 12, [] {});
  EXPECT_EQ(app->find(1)->limit_kbs, 0u);
  EXPECT_FALSE(app->dirty);
}

TEST_F(DownloadWindow, CompletionSwitchesAndTheChecksum) {
  add_row(1, 1000, 10, ItemStatus::Stopped);
  show(DownloadWindowTab::OnCompletion);
  app->dirty = false;
  auto both = switches_off();  // the two switches, one above the other
  driver.click(ImVec2(middle(both).x, both.first.y + 4), ui());
  EXPECT_TRUE(app->find(1)->open_when_done);
  EXPECT_TRUE(app->dirty);
  driver.click(ImVec2(middle(both).x, both.second.y - 4), ui());
  EXPECT_TRUE(app->settings.open_folder_done);
  app->flush_saves();
  EXPECT_TRUE(store::load_settings(app->data_folder()).open_folder_done) << "saved at once";

  const std::string digest(64, 'a');
  driver.click(middle(text_field()), ui());
  type(("  " + std::string(63, 'a')).c_str());
  EXPECT_EQ(app->find(1)->sha256, std::string(63, 'a')) << "stored trimmed, as typed";
  EXPECT_TRUE(driver.bounds_of(im_u32(p.warn))) << "63 digits are flagged";
  type("A ");
  EXPECT_EQ(app->find(1)->sha256, digest.substr(0, 63) + "A");
  EXPECT_FALSE(driver.bounds_of(im_u32(p.warn))) << "64 digits in either case are a checksum";
}

TEST_F(DownloadWindow, ChecksumAndMirrorsAreClosedWhileRunningOrDone) {
  for (ItemStatus status : {ItemStatus::Downloading, ItemStatus::Done}) {
    app->downloads.clear();
    app->running.clear();
    store::Item& row = add_row(1, 1000, 1000, status);
    row.sha256 = std::string(64, 'b');
    row.verified = true;
    if (status == ItemStatus::Downloading) run(1);
    for (auto tab : {DownloadWindowTab::OnCompletion, DownloadWindowTab::Mirrors}) {
      show(tab);
      ImVec4 grey = ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
      grey.w *= ImGui::GetStyle().DisabledAlpha;
      auto field = driver.bounds_of(ImGui::GetColorU32(grey));
      ASSERT_TRUE(field) << "greyed";
      driver.click(middle(*field), ui());
      type("http://127.0.0.1/x.bin");
      EXPECT_EQ(app->find(1)->sha256, std::string(64, 'b'));
      EXPECT_TRUE(app->find(1)->mirrors.empty());
    }
    show(DownloadWindowTab::OnCompletion);
    EXPECT_EQ(driver.bounds_of(im_u32(p.ok)).has_value(), status == ItemStatus::Done)
        << "the check mark only for a finished, matching file";
  }
}

TEST_F(DownloadWindow, MirrorsKeepDistinctAddressesWhileTheFieldShowsWhatWasTyped) {
  add_row(1, 1000, 10, ItemStatus::Stopped);
  show(DownloadWindowTab::Mirrors);
  app->dirty = false;
  driver.click(middle(text_field()), ui());
  const std::string typed_text = "http://127.0.0.2/a.bin\n\nnot an address\nhttp://127.0.0.2/a.bin\nftp://127.0.0.3/a.bin";
  type(typed_text.c_str());
  EXPECT_EQ(app->find(1)->mirrors, (std::vector<std::string>{"http://127.0.0.2/a.bin", "ftp://127.0.0.3/a.bin"}));
  EXPECT_TRUE(app->dirty);
  const ImGuiInputTextState* typed = ImGui::GetInputTextState(ImGui::GetActiveID());
  ASSERT_NE(typed, nullptr) << "the field keeps the focus";
  EXPECT_EQ(typed->CurLenW, static_cast<int>(typed_text.size())) << "blank lines and the rejected line stay while typing";

  driver.click(ImVec2(790, 590), ui());  // elsewhere: the field shows the stored list
  driver.click(middle(text_field()), ui());
  typed = ImGui::GetInputTextState(ImGui::GetActiveID());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->CurLenW, static_cast<int>(std::string("http://127.0.0.2/a.bin\nftp://127.0.0.3/a.bin").size()));
}

TEST_F(DownloadWindow, TheButtonRowAsksForWhatItShows) {
  const struct {
    const char* what;
    ItemStatus status;
    bool running;
    const char* first;
    UiAction action;
  } cases[] = {
      {"running", ItemStatus::Downloading, true, "act.pause", act::Stop{{1}}},
      {"stopped", ItemStatus::Stopped, false, "act.resume", act::Start{{1}}},
      {"failed", ItemStatus::Error, false, "act.resume", act::Start{{1}}},
      {"finished", ItemStatus::Done, false, "act.open", act::OpenFile{1}},
  };
  for (const auto& c : cases) {
    store::Item row = add_row(1, 1000, 10, c.status);
    app->open_windows = {3, 1};
    auto buttons = [&] {
      download_window_buttons(c.running, actions, 1, row, app->open_windows);
    };
    actions.clear();
    driver.click(ImVec2(12, 14), buttons);
    ASSERT_EQ(actions.size(), 1u) << c.what;
    EXPECT_EQ(actions[0].index(), c.action.index()) << c.what << ": " << tr(c.first);
    const float first = ImGui::CalcTextSize(tr(c.first).c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
    const float label = c.status == ItemStatus::Done ? 0 : ImGui::CalcTextSize("\xE2\x8F\xB8  ").x;
    actions.clear();
    driver.click(ImVec2(8 + first + label + ImGui::GetStyle().ItemSpacing.x + 6, 14), buttons);
    ASSERT_EQ(actions.size(), 1u) << c.what;
    EXPECT_TRUE(std::holds_alternative<act::OpenFolder>(actions[0])) << c.what << ": the second is Open folder";
    actions.clear();
    driver.click(ImVec2(792 - 6, 14), buttons);
    EXPECT_TRUE(actions.empty()) << c.what;
    EXPECT_EQ(app->open_windows, (std::vector<std::uint64_t>{3})) << c.what << ": Close closes at once";
    app->downloads.clear();
  }
}

// A mirror's password is not shown; a line left as shown keeps its address, password
// and all, while a line typed anew is taken as typed.
TEST_F(DownloadWindow, MirrorsAreShownWithoutTheirPasswordsAndKeepThemWhenEdited) {
  store::Item& row = add_row(1, 1000, 10, ItemStatus::Stopped);
  row.mirrors = {"https://ali:pa55@127.0.0.2/a.bin"};
  show(DownloadWindowTab::Mirrors);
  driver.click(middle(text_field()), ui());
  const ImGuiInputTextState* field = ImGui::GetInputTextState(ImGui::GetActiveID());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->CurLenW, static_cast<int>(std::string("https://ali:***@127.0.0.2/a.bin").size()));
  driver.key(ImGuiKey_End, true);
  driver.frame(ui());
  driver.key(ImGuiKey_End, false);
  type("\nftp://veli:gizli@127.0.0.3/a.bin");
  EXPECT_EQ(app->find(1)->mirrors,
            (std::vector<std::string>{"https://ali:pa55@127.0.0.2/a.bin", "ftp://veli:gizli@127.0.0.3/a.bin"}));
}

}  // namespace
}  // namespace kvd::ui::test
