// The hint over the whole window while a drop hovers, and nothing otherwise.
#include "gui/main_window/drop_hint.h"

#include "gui/main_window/view_fixture.h"
#include "gui/toolkit/imcolor.h"

namespace kvd::ui::test {
namespace {

struct DropHintFixture : CoreFixture {
  kvd::test::FrameDriver driver{ImVec2(1000, 700)};
  Palette palette = current_look().palette;
  void draw() {
    driver.frame([&] { drop_hint(*app, palette); });
  }
};

TEST_F(DropHintFixture, CoversTheWindowWithTheInsetOutlineOnlyWhileHovering) {
  const ImU32 overlay = im_u32(color_from_rgb(palette.bg, 0.82f));
  draw();  // no drop target at all
  const auto plain = driver.fill_at(ImVec2(500, 350));
  EXPECT_NE(plain, overlay);
  EXPECT_FALSE(driver.bounds_of(im_u32(palette.accent)).has_value());
  app->drop_queue = std::make_shared<app::DropQueue>(nullptr);
  draw();
  EXPECT_EQ(driver.fill_at(ImVec2(500, 350)), plain);

  app->drop_queue->set_hovering(true);
  draw();
  EXPECT_EQ(driver.fill_at(ImVec2(3, 3)), overlay);
  EXPECT_EQ(driver.fill_at(ImVec2(500, 350)), overlay);
  auto outline = driver.bounds_of(im_u32(palette.accent));
  ASSERT_TRUE(outline.has_value());
  // 14 points in, 3 wide: the stroke straddles the inset rectangle.
  EXPECT_NEAR(outline->first.x, 12.5f, 1.0f);
  EXPECT_NEAR(outline->first.y, 12.5f, 1.0f);
  EXPECT_NEAR(outline->second.x, 987.5f, 1.0f);
  EXPECT_NEAR(outline->second.y, 687.5f, 1.0f);

  app->drop_queue->set_hovering(false);
  draw();
  EXPECT_EQ(driver.fill_at(ImVec2(500, 350)), plain);
}

}  // namespace
}  // namespace kvd::ui::test
