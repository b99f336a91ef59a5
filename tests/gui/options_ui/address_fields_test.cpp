// The Options fields that hold an address show its password as "***": a text left
// as shown, also one typed back to it, keeps the stored address, and settings.json
// keeps the address as it was stored, its password sealed; a text typed over it is
// stored as typed.
#include "page_frames.h"

namespace kvd::ui::test {
namespace {

struct AddressFields : PageFrames {
  void prepare() override { page = downloads_page; }
  void press(ImGuiKey key, bool ctrl = false) {
    ImGui::GetIO().KeyCtrl = ctrl;
    driver.key(key, true);
    driver.frame(ui());
    driver.key(key, false);
    driver.frame(ui());
    ImGui::GetIO().KeyCtrl = false;
  }
  // Away from every field: the edit ends.
  void click_away() { click(ImVec2(990, 1290)); }
};

struct AddressCase {
  const char* name;
  void (*page)(PageContext&);
  std::function<void(store::Settings&)> prepare;
  std::function<std::string&(store::Settings&)> field;
};

TEST_F(AddressFields, ShowNoPasswordAndKeepTheStoredAddressWhenLeftAsShown) {
  const std::string stored = "https://ali:Pq7sEcret@127.0.0.1:1/list";
  const std::string shown = "ali:***@127.0.0.1:1/list";
  const AddressCase cases[] = {
      {"the proxy script", proxy_page, [](store::Settings& s) { s.proxy_mode = store::ProxyMode::Pac; },
       [](store::Settings& s) -> std::string& { return s.proxy_pac; }},
      {"the server list's source", proxy_page, [](store::Settings&) {},
       [](store::Settings& s) -> std::string& { return s.vpn_url; }},
      {"the completion webhook", downloads_page, [](store::Settings&) {},
       [](store::Settings& s) -> std::string& { return s.done_webhook; }},
      {"a site rule's referrer", site_rules_page, [](store::Settings& s) { s.site_rules = {store::SiteRule{}}; },
       [](store::Settings& s) -> std::string& { return s.site_rules[0].referer; }},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    app->settings = store::Settings{};
    c.prepare(app->settings);
    c.field(app->settings) = stored;
    app->save_settings();
    page = c.page;
    settle();
    EXPECT_TRUE(text_boxes("Pq7sEcret").empty());
    ASSERT_TRUE(shows(shown));

    // A letter typed at the end and taken back: the field is as it was shown.
    ASSERT_TRUE(click_text(shown));
    press(ImGuiKey_End);
    type("x");
    EXPECT_TRUE(text_boxes("Pq7sEcret").empty()) << "the field shows what was typed over the shown text";
    press(ImGuiKey_Backspace);
    click_away();
    EXPECT_EQ(c.field(app->settings), stored);
    store::Settings on_disk = saved();
    EXPECT_EQ(c.field(on_disk), stored) << "settings.json keeps the stored address";
    EXPECT_EQ(kvd::test::read_file(core.data() / "settings.json").find("Pq7sEcret"), std::string::npos)
        << "its password only sealed";
    EXPECT_TRUE(shows(shown));

    // Another address typed over the whole text is stored as typed.
    ASSERT_TRUE(click_text(shown));
    press(ImGuiKey_A, true);
    type("https://new.example/h");
    click_away();
    EXPECT_EQ(c.field(app->settings), "https://new.example/h");
    on_disk = saved();
    EXPECT_EQ(c.field(on_disk), "https://new.example/h");
  }
}

}  // namespace
}  // namespace kvd::ui::test
