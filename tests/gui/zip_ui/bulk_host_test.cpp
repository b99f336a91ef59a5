// The batch window's host: handed-back addresses become downloads of the shown
// queue with a notice, and the window's close button drops its state.
#include "gui/dialogs/dialog_fixture.h"
#include "gui/zip_ui/bulk_host.h"

namespace kvd::ui::test {
namespace {

struct BulkHost : DialogFixture {
  void SetUp() override {
    DialogFixture::SetUp();
    after_dialogs = [this] { bulk_window_step(*app, palette); };
  }
};

TEST_F(BulkHost, AddressesJoinTheShownQueueAndItStarts) {
  app->list_filter = {app::ListFilter::Kind::Queue, 2};
  BulkAdd add{{}, true};
  for (int i = 0; i < 25; ++i) add.addresses.push_back("https://files.example/set/" + std::to_string(i) + ".bin");
  add.addresses[3] = "https://files.example/";  // names nothing
  core.clock.frame = 42;
  add_bulk_addresses(*app, add);

  ASSERT_EQ(app->downloads.size(), 25u);
  EXPECT_EQ(app->downloads[0].dest.filename(), "0.bin");
  EXPECT_EQ(app->downloads[3].dest.filename(), "indirme");
  for (const auto& row : app->downloads) {
    EXPECT_EQ(row.queue, 2u);
    EXPECT_TRUE(row.in_queue);
  }
  EXPECT_TRUE(app->running_queues.contains(2));
  ASSERT_EQ(app->toasts.size(), 1u);
  const app::Toast& toast = app->toasts[0];
  EXPECT_EQ(toast.text, "25 downloads added to the queue");
  EXPECT_EQ(toast.detail, "Queue running");
  EXPECT_EQ(toast.lifetime, 9);
  EXPECT_EQ(toast.created, 42);
  EXPECT_TRUE(toast.ok);
  EXPECT_FALSE(toast.id);
}

TEST_F(BulkHost, AnEmptyListAddsNothingAndStillTells) {
  add_bulk_addresses(*app, BulkAdd{{}, false});
  EXPECT_TRUE(app->downloads.empty());
  EXPECT_TRUE(app->running_queues.empty());
  ASSERT_EQ(app->toasts.size(), 1u);
  EXPECT_EQ(app->toasts[0].text, "0 downloads added to the queue");
  EXPECT_EQ(app->toasts[0].detail, "Waiting in the main queue");
}

TEST_F(BulkHost, TheWindowStaysUntilItsCloseButton) {
  app->bulk = app::BulkState::make(app::BulkMode::List);
  settle();
  ASSERT_TRUE(app->bulk) << "kept between frames";
  driver.click(close_button_of("###toplu_indirme"), ui());
  EXPECT_FALSE(app->bulk);
}

// Inner margins 22 at the sides, 14 at the top and 16 at the bottom, in every mode.
TEST_F(BulkHost, TheWindowKeepsItsMargins) {
  for (auto mode : {app::BulkMode::Grabber, app::BulkMode::Pattern, app::BulkMode::List}) {
    SCOPED_TRACE(static_cast<int>(mode));
    app->bulk = app::BulkState::make(mode);
    settle();
    ImGuiWindow* w = ImGui::FindWindowByID(ImHashStr("###toplu_indirme"));
    ASSERT_TRUE(w);
    const ImRect inner(w->Pos + ImVec2(0, w->TitleBarHeight()), w->Pos + w->Size);
    const ImRect& content = w->ContentRegionRect;
    EXPECT_EQ(content.Min.x - inner.Min.x, 22);
    EXPECT_EQ(content.Min.y - inner.Min.y, 14);
    EXPECT_EQ(inner.Max.y - content.Max.y, 16);
    if (!w->ScrollbarY) {
      EXPECT_EQ(inner.Max.x - content.Max.x, 22);
    }
  }
}

}  // namespace
}  // namespace kvd::ui::test
