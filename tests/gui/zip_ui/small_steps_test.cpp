// The countdown and refresh-address windows in headless frames after the dialog
// host: what their buttons, the deadline and the close button do.
#include <filesystem>

#include "gui/app/ui_actions.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/options_ui/text_finder.h"
#include "gui/zip_ui/small_windows.h"

namespace kvd::ui::test {
namespace {

namespace fs = std::filesystem;

TEST(Countdown, SecondsShownAreRoundedUpAndNeverNegative) {
  struct Case {
    double remaining;
    std::uint64_t shown;
  } cases[] = {{60, 60}, {59.2, 60}, {59, 59}, {0.01, 1}, {0, 0}, {-3, 0}};
  for (const auto& c : cases) EXPECT_EQ(countdown_seconds(c.remaining), c.shown) << c.remaining;
}

struct SmallSteps : DialogFixture {
  void SetUp() override {
    DialogFixture::SetUp();
    after_dialogs = [this] {
      relink_step(*app, palette);
      countdown_step(*app, palette);
      queue_rename_step(*app, palette);
    };
  }
  void arm(store::EndAction action, double seconds) {
    app->end_countdown = app::EndCountdown{core.clock.frame + seconds, action};
  }
  std::vector<std::vector<std::string>> commands() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : core.desktop.commands) out.push_back(c.argv);
    return out;
  }
  // The footer's Cancel: rightmost, right of the accent button.
  bool click_cancel() {
    driver.set_step(kButtonFlashSeconds + 0.1f);  // an earlier click's flash has faded
    driver.frame(ui());
    driver.set_step(1.0f / 60);
    driver.frame(ui());
    auto accent = driver.bounds_of(im_u32(accent_button_colors(palette.accent).fill));
    if (!accent) return false;
    driver.click(ImVec2(accent->second.x + 10 + kButtonMinSize.x / 2 - 10, (accent->first.y + accent->second.y) / 2),
                 ui());
    return true;
  }
};

TEST_F(SmallSteps, TheCountdownRunsItsActionOnceTheTimeIsUp) {
  arm(store::EndAction::Sleep, 60);
  settle();
  core.clock.frame += 59.99;
  driver.frame(ui());
  EXPECT_TRUE(app->end_countdown);
  EXPECT_TRUE(commands().empty());
  core.clock.frame += 0.01;
  driver.frame(ui());
  EXPECT_FALSE(app->end_countdown);
  EXPECT_EQ(commands(), (std::vector<std::vector<std::string>>{{"systemctl", "suspend"}}));
  EXPECT_TRUE(fs::exists(core.data() / "downloads.json"));
  driver.frames(3, ui());
  EXPECT_EQ(commands().size(), 1u) << "once";
}

TEST_F(SmallSteps, NowRunsTheActionAtOnce) {
  arm(store::EndAction::Shutdown, 60);
  settle();
  core.clock.frame += 15;  // 45 s left
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->end_countdown);
  EXPECT_EQ(commands(), (std::vector<std::vector<std::string>>{{"systemctl", "poweroff"}}));
  EXPECT_TRUE(fs::exists(core.data() / "downloads.json"));
  EXPECT_TRUE(fs::exists(core.data() / "settings.json"));

  arm(store::EndAction::Exit, 60);
  settle();
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_TRUE(app->exit_requested);
}

TEST_F(SmallSteps, CancelRunsAndSavesNothing) {
  fs::remove(core.data() / "downloads.json");
  arm(store::EndAction::Hibernate, 60);
  settle();
  ASSERT_TRUE(click_cancel());
  EXPECT_FALSE(app->end_countdown);
  core.clock.frame += 120;
  driver.frames(3, ui());
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(app->exit_requested);
  EXPECT_FALSE(fs::exists(core.data() / "downloads.json"));
}

struct RelinkSteps : SmallSteps {
  void SetUp() override {
    SmallSteps::SetUp();
    store::Item item;
    item.id = 5;
    item.url = "https://old.example/a.bin";
    item.dest = core.downloads_folder() / "a.bin";
    item.status = store::ItemStatus::Error;
    item.error = "404";
    app->downloads.push_back(item);
    run_ui_actions(*app, {act::Relink{5}});
    settle();
  }
};

TEST_F(RelinkSteps, RefreshTakesOnlyAnAddressAndReplacesTheError) {
  ASSERT_TRUE(app->relink);
  EXPECT_EQ(app->relink->url, "https://old.example/a.bin");
  app->relink->url = "old.example/a.bin";
  ASSERT_TRUE(click_accent(palette.accent));
  ASSERT_TRUE(app->relink);
  EXPECT_EQ(app->relink->error, "Enter a valid http / https address.");
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_EQ(app->relink->error, "Enter a valid http / https address.") << "replaced, not appended";
  EXPECT_EQ(app->find(5)->url, "https://old.example/a.bin");

  app->relink->url = " https://new.example/a.bin ";
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->relink);
  EXPECT_EQ(app->find(5)->url, "https://new.example/a.bin");
  EXPECT_EQ(app->find(5)->status, store::ItemStatus::Stopped);
  EXPECT_TRUE(app->find(5)->relinked);
}

TEST_F(RelinkSteps, EnterInTheFieldRefreshes) {
  app->relink->url = "https://new.example/entered.bin";
  auto field = driver.bounds_of(ImGui::GetColorU32(ImGuiCol_FrameBg));
  ASSERT_TRUE(field);
  driver.click(ImVec2((field->first.x + field->second.x) / 2, (field->first.y + field->second.y) / 2), ui());
  press_key(ImGuiKey_Enter);
  EXPECT_FALSE(app->relink);
  EXPECT_EQ(app->find(5)->url, "https://new.example/entered.bin");
}

TEST_F(RelinkSteps, CancelAndARemovedRowCloseTheWindowUnchanged) {
  app->relink->url = "https://new.example/a.bin";
  ASSERT_TRUE(click_cancel());
  EXPECT_FALSE(app->relink);
  EXPECT_EQ(app->find(5)->url, "https://old.example/a.bin");

  run_ui_actions(*app, {act::Relink{5}});
  settle();
  app->downloads.clear();
  driver.frame(ui());
  EXPECT_FALSE(app->relink);
}

// The field shows the stored address without its password; left as shown, the
// row keeps the address it had, password and all.
TEST_F(RelinkSteps, TheFieldHidesThePasswordAndLeftAsShownKeepsTheStoredAddress) {
  const std::string stored = "http://ali:hunter2@old.example/a.bin";
  app->find(5)->url = stored;
  run_ui_actions(*app, {act::Relink{5}});
  settle();
  ASSERT_TRUE(app->relink);
  EXPECT_EQ(app->relink->url, "http://ali:***@old.example/a.bin");
  EXPECT_TRUE(drawn_texts("hunter2").empty());
  EXPECT_FALSE(drawn_texts("ali:***@old.example").empty()) << "the address itself is shown";
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->relink);
  EXPECT_EQ(app->find(5)->url, stored);
  EXPECT_TRUE(app->find(5)->relinked);
  EXPECT_EQ(app->find(5)->status, store::ItemStatus::Stopped);
}

struct RenameSteps : SmallSteps {
  void SetUp() override {
    SmallSteps::SetUp();
    app->settings.queues.resize(1);
    app->settings.queues[0].id = 3;
    app->settings.queues[0].name = "Night";
  }
};

TEST_F(RenameSteps, EnterInTheFocusedFieldConfirmsTheTrimmedName) {
  app->queue_rename = app::QueueRename{3, "  Gece "};
  settle();
  press_key(ImGuiKey_Enter);  // the field holds the focus from the start
  EXPECT_FALSE(app->queue_rename);
  EXPECT_EQ(app->settings.queues[0].name, "Gece");
}

TEST_F(RenameSteps, BlanksOrCancelCloseWithTheOldName) {
  app->queue_rename = app::QueueRename{3, "   "};
  settle();
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_FALSE(app->queue_rename);
  EXPECT_EQ(app->settings.queues[0].name, "Night");

  app->queue_rename = app::QueueRename{3, "Other"};
  settle();
  press_key(ImGuiKey_Escape);
  EXPECT_TRUE(app->queue_rename) << "Escape does nothing here";
  ASSERT_TRUE(click_cancel());
  EXPECT_FALSE(app->queue_rename);
  EXPECT_EQ(app->settings.queues[0].name, "Night");
}


TEST_F(RenameSteps, TheFieldTakesTheKeyboardOnceSoAMenuOpensWhileTheWindowIsUp) {
  bool menu_shown = false;
  auto steps = after_dialogs;
  after_dialogs = [&, steps] {
    steps();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(160, 80));
    ImGui::Begin("menus", nullptr, ImGuiWindowFlags_NoDecoration);
    if (ImGui::Button("File", ImVec2(100, 30))) ImGui::OpenPopup("file_menu");
    menu_shown = false;
    if (ImGui::BeginPopup("file_menu")) {
      menu_shown = true;
      ImGui::TextUnformatted("Quit");
      ImGui::EndPopup();
    }
    ImGui::End();
  };
  app->queue_rename = app::QueueRename{3, "Night"};
  settle();
  driver.click(ImVec2(60, 40), ui());
  driver.frames(3, ui());
  EXPECT_TRUE(menu_shown) << "the rename field took the focus back";
  ASSERT_TRUE(app->queue_rename);
}

}  // namespace
}  // namespace kvd::ui::test
