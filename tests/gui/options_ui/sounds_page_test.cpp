// The Sounds page: each switch is saved, each Play button plays its sound as the
// desktop plays it for a finished or failed download, switch on or off.
#include <algorithm>

#include "gui/i18n/i18n.h"
#include "gui/options_ui/page_fixture.h"

namespace kvd::ui::test {
namespace {

struct SoundsPage : PageFixture {
  void SetUp() override {
    start(sounds_page);
    settle();
  }
  // The Play button of the first or second row: the label's "Play" is left of it.
  bool play(std::size_t row) {
    driver.frame(ui());
    std::vector<Box> buttons;
    for (const DrawnText& t : drawn_texts(tr("snd.play")))
      if (t.box.first.x > origin.x + setting_row_label_width(avail.x)) buttons.push_back(t.box);
    if (buttons.size() != 2) return false;
    std::sort(buttons.begin(), buttons.end(), [](const Box& a, const Box& b) { return a.first.y < b.first.y; });
    click(centre(buttons[row]));
    return true;
  }
};

TEST_F(SoundsPage, PlayWorksWithTheSwitchOffAndEachSwitchIsSaved) {
  ASSERT_FALSE(app->settings.sound_done);
  ASSERT_TRUE(play(0));
  ASSERT_TRUE(play(1));
  EXPECT_EQ(core.desktop.events, (std::vector<std::string>{"sound:done", "sound:fail"}));
  EXPECT_FALSE(changed_ever) << "playing changes no setting";

  EXPECT_TRUE(flip(tr("snd.done")).changed);
  EXPECT_TRUE(app->settings.sound_done);
  EXPECT_FALSE(app->settings.sound_fail);
  EXPECT_TRUE(flip(tr("snd.fail")).changed);
  EXPECT_TRUE(app->settings.sound_fail);
  EXPECT_TRUE(text_box(tr("snd.hint").substr(0, 20))) << "the hint under the rows";
}

}  // namespace
}  // namespace kvd::ui::test
