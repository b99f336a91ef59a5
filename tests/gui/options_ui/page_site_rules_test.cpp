// The Site rules page: cards added and removed after the cards are drawn, edits
// stored as typed, and the folder chooser answered on another thread, its answer
// taken by a later frame and only for the rule it was asked for.
#include "page_frames.h"

#include <thread>

namespace kvd::ui::test {
namespace {

using store::SiteRule;

struct SiteRulesPage : PageFrames {
  void prepare() override { page = site_rules_page; }
  void add_rules(std::initializer_list<const char*> sites) {
    for (const char* site : sites) {
      SiteRule rule;
      rule.site = site;
      app->settings.site_rules.push_back(rule);
    }
    settle();
    reset_flags();
  }
  // The chooser's answer, given on a thread of its own as the desktop's would.
  void answer_chooser(std::optional<std::filesystem::path> folder) {
    ASSERT_FALSE(core.desktop.choosers.empty());
    auto chosen = std::move(core.desktop.choosers.back().second);
    core.desktop.choosers.pop_back();
    std::thread([&] { chosen(folder); }).join();
  }
  // A click on the cross of the card whose site field shows `site`. The default
  // font draws the cross as its fallback glyph, on the line of the site field.
  bool remove_rule(const char* site) {
    auto field = text(site);
    if (!field) return false;
    for (const Box& b : text_boxes("?"))
      if (std::abs(centre(b).y - centre(*field).y) < 6) {
        click(centre(b));
        return true;
      }
    return false;
  }
};

TEST_F(SiteRulesPage, AnEmptyListShowsTheNoteAndTheAddButtonAndANewRuleItsHints) {
  EXPECT_TRUE(shows("The first rule whose pattern matches the server name applies;"));
  EXPECT_FALSE(shows("User agent"));
  ASSERT_TRUE(click_text("+ Add"));
  ASSERT_EQ(app->settings.site_rules.size(), 1u);
  EXPECT_EQ(app->settings.site_rules[0], SiteRule{});
  EXPECT_TRUE(seen.changed);
  EXPECT_EQ(saved().site_rules.size(), 1u);
  settle();  // the card's grid fits its label column in its first frame
  for (const char* t : {"*.example.com", "No limit", "https://", "User agent", "Referrer", "Save folder"})
    EXPECT_TRUE(shows(t)) << t;
  EXPECT_EQ(text_boxes("General setting").size(), 2u) << "the agent's and the folder's hint";

  ASSERT_TRUE(drag_text("No limit", 8));
  EXPECT_EQ(app->settings.site_rules[0].speed_kb % 10, 0u);
  EXPECT_GT(app->settings.site_rules[0].speed_kb, 0u);
  EXPECT_TRUE(shows(std::to_string(app->settings.site_rules[0].speed_kb) + " KB/s"));
}

TEST_F(SiteRulesPage, TypedFieldsAreStoredAsTyped) {
  add_rules({""});
  auto field = text("*.example.com");
  ASSERT_TRUE(field);
  click(centre(*field));
  type("*.Files.org ");
  EXPECT_EQ(app->settings.site_rules[0].site, "*.Files.org ");
  EXPECT_TRUE(seen.changed);
  EXPECT_EQ(saved().site_rules[0].site, "*.Files.org ");
}

// A folder that is no full path stays in its field with the reason and is never
// stored; a blank one keeps the general folder, a full one is stored as typed.
TEST_F(SiteRulesPage, AFolderThatIsNoFullPathStaysInItsFieldAndIsNeverStored) {
  add_rules({"a.example"});
  app->save_settings();
  ASSERT_EQ(saved().site_rules.size(), 1u);
  auto hint = text("General setting", 1);  // the folder field's
  ASSERT_TRUE(hint);
  const ImVec2 field = centre(*hint);
  click(field);
  type("relprobe/x");
  driver.move_mouse(ImVec2(990, 1290));
  click(ImVec2(990, 1290));  // the field left
  settle();
  EXPECT_TRUE(app->settings.site_rules[0].folder.empty());
  EXPECT_FALSE(seen.changed);
  ASSERT_EQ(saved().site_rules.size(), 1u);
  EXPECT_TRUE(saved().site_rules[0].folder.empty());
  EXPECT_TRUE(shows("relprobe/x")) << "the field keeps the text";
  EXPECT_TRUE(shows("The folder must be a full path, starting with /"));

  const std::string full = (core.dir / "kurallar").string();
  click(field);
  ImGui::GetIO().KeyCtrl = true;
  driver.key(ImGuiKey_A, true);
  driver.frame(ui());
  driver.key(ImGuiKey_A, false);
  ImGui::GetIO().KeyCtrl = false;
  driver.frame(ui());
  type(full.c_str());
  EXPECT_EQ(app->settings.site_rules[0].folder, full);
  EXPECT_TRUE(seen.changed);
  EXPECT_EQ(saved().site_rules[0].folder, full);
  click(ImVec2(990, 1290));
  settle();
  EXPECT_FALSE(shows("The folder must be a full path, starting with /"));
}

TEST_F(SiteRulesPage, TheMiddleOfThreeRulesIsRemovedAfterTheCardsAreDrawn) {
  add_rules({"a.example", "b.example", "c.example"});
  ASSERT_TRUE(remove_rule("b.example"));
  ASSERT_EQ(app->settings.site_rules.size(), 2u);
  EXPECT_EQ(app->settings.site_rules[0].site, "a.example");
  EXPECT_EQ(app->settings.site_rules[1].site, "c.example");
  EXPECT_TRUE(seen.changed);
  EXPECT_EQ(saved().site_rules.size(), 2u);
}

TEST_F(SiteRulesPage, TheChosenFolderReachesItsRuleInALaterFrameAndCancellingChangesNothing) {
  add_rules({"a.example", "b.example"});
  ASSERT_TRUE(click_text("Browse", 1));
  ASSERT_EQ(core.desktop.choosers.size(), 1u);
  EXPECT_EQ(core.desktop.choosers[0].first.kind, kvd::app::FileChoice::Kind::Folder);
  EXPECT_EQ(core.desktop.choosers[0].first.start_folder, app->settings.folder) << "starts in the download folder";
  EXPECT_FALSE(seen.changed) << "nothing chosen yet";

  answer_chooser(std::nullopt);
  settle();
  EXPECT_TRUE(app->settings.site_rules[1].folder.empty());
  EXPECT_FALSE(seen.changed) << "cancelled";

  ASSERT_TRUE(click_text("Browse", 1));
  answer_chooser(core.dir / "chosen");
  EXPECT_TRUE(app->settings.site_rules[1].folder.empty()) << "taken by the frame, not by the chooser's thread";
  settle();
  EXPECT_EQ(app->settings.site_rules[1].folder, (core.dir / "chosen").string());
  EXPECT_TRUE(app->settings.site_rules[0].folder.empty());
  EXPECT_TRUE(seen.changed);
  EXPECT_EQ(saved().site_rules[1].folder, (core.dir / "chosen").string());

  // The rule's site was edited while its chooser was open: the answer still reaches it.
  ASSERT_TRUE(click_text("Browse", 1));
  app->settings.site_rules[1].site = "c.example";
  settle();
  answer_chooser(core.dir / "edited");
  settle();
  EXPECT_EQ(app->settings.site_rules[1].folder, (core.dir / "edited").string());
  EXPECT_TRUE(app->settings.site_rules[0].folder.empty());

  // The rule went while its chooser was open: the answer goes to none that took its place.
  reset_flags();
  ASSERT_TRUE(click_text("Browse", 0));
  app->settings.site_rules.erase(app->settings.site_rules.begin());
  settle();
  answer_chooser(core.dir / "late");
  settle();
  ASSERT_EQ(app->settings.site_rules.size(), 1u);
  EXPECT_EQ(app->settings.site_rules[0].folder, (core.dir / "edited").string());
}

// Another rule removed while the chooser is open: the folder still reaches the rule
// it was asked for, now at another place, and no other.
TEST_F(SiteRulesPage, TheChosenFolderFollowsItsRuleWhenAnotherIsRemoved) {
  add_rules({"a.example", "b.example", "c.example"});
  ASSERT_TRUE(click_text("Browse", 2));
  ASSERT_TRUE(remove_rule("a.example"));
  ASSERT_EQ(app->settings.site_rules.size(), 2u);
  answer_chooser(core.dir / "for-c");
  settle();
  EXPECT_EQ(app->settings.site_rules[1].site, "c.example");
  EXPECT_EQ(app->settings.site_rules[1].folder, (core.dir / "for-c").string());
  EXPECT_TRUE(app->settings.site_rules[0].folder.empty());

  // Two choosers, the first rule's removed: only the other's folder lands.
  ASSERT_TRUE(click_text("Browse", 0));
  ASSERT_TRUE(click_text("Browse", 1));
  ASSERT_TRUE(remove_rule("b.example"));
  ASSERT_EQ(core.desktop.choosers.size(), 2u);
  auto first = std::move(core.desktop.choosers.front().second);
  core.desktop.choosers.erase(core.desktop.choosers.begin());
  std::thread([&] { first(core.dir / "for-b"); }).join();
  answer_chooser(core.dir / "for-c-again");
  settle();
  ASSERT_EQ(app->settings.site_rules.size(), 1u);
  EXPECT_EQ(app->settings.site_rules[0].folder, (core.dir / "for-c-again").string());
}

}  // namespace
}  // namespace kvd::ui::test
