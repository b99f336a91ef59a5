// The password field and the logins page: what is stored is the protected form, a
// failed protection loses nothing, and a login typed on the page signs in to nginx.
#include <gtest/gtest.h>

#include "gui/options_ui/secret_field.h"
#include "gui/store/settings.h"
#include "http/connector.h"
#include "net/fetch.h"
#include "options_ui/page_fixture.h"
#include "support/files.h"
#include "support/nginx.h"

namespace kvd::ui::test {
namespace {

struct SecretField : PageFixture {
  store::SecretBox box = app::test::test_secrets();
  std::string first, second;
  const store::SecretBox* box_in_use = &box;
  void SetUp() override {
    start();
    page = [this](PageContext&) {
      secret_field("eins", first, 150, box_in_use);
      secret_field("zwei", second, 150, box_in_use);
    };
    settle();
  }
};

TEST_F(SecretField, StoresOnlyTheProtectedFormAndEmptyForNoPassword) {
  tab_into(1, "pw-9");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.find("pw-9"), std::string::npos);
  EXPECT_EQ(box.reveal_password(first), "pw-9");
  EXPECT_TRUE(second.empty());
  const std::string once = first;
  tab_into(1, "äö");  // a password field keeps its text and puts the cursor at the end
  EXPECT_EQ(box.reveal_password(first), "pw-9äö");
  EXPECT_NE(first, once);
  tab_into(1, "", 6);
  EXPECT_EQ(first, "");
}

// Until the keyring has given the box the field is disabled: nothing typed is lost
// or stored unprotected, and the wait leaves no empty text behind.
TEST_F(SecretField, WithoutTheBoxTheFieldIsDisabledAndLosesNothing) {
  first = box.protect_password("alt");
  box_in_use = nullptr;
  settle();
  const std::string before = first;
  tab_into(1, "neu");
  EXPECT_EQ(first, before);
  EXPECT_TRUE(second.empty());
  EXPECT_FALSE(secret_field_failed("eins"));

  box_in_use = &box;
  settle();
  EXPECT_EQ(secret_plain_text("eins", first, &box), "alt");
  tab_into(1, "x");
  EXPECT_NE(first, before);
  EXPECT_EQ(box.reveal_password(first).back(), 'x');
}

TEST_F(SecretField, AStoredTextOfAnotherUserShowsEmptyAndStaysUntilTyped) {
  store::SecretKey other_key{};
  other_key.fill(9);
  store::SecretBox other(other_key, 1001, "elsewhere", store::SecretBox::Keeper::KeyFile);
  second = other.protect_password("fremd");
  const std::string foreign = second;
  settle();
  EXPECT_EQ(secret_plain_text("zwei", second, &box), "");
  EXPECT_EQ(second, foreign);
  tab_into(2, "q");
  EXPECT_EQ(box.reveal_password(second), "q");
}

TEST_F(PageFixture, ALoginTypedOnTheLoginsPageSignsInOverHttps) {
  http::trust_extra_ca_file(kvd::test::TestCa::shared().ca_file().string());
  kvd::test::Nginx nginx([] {
    kvd::test::NginxOptions o;
    o.main.tls = true;
    o.main.directives = "location /secret/ { auth_basic \"kvd\"; auth_basic_user_file htpasswd; }";
    return o;
  }());
  kvd::test::write_file(nginx.prefix() / "htpasswd", "ali:{PLAIN}gizli söz\n");
  kvd::test::write_file(nginx.root() / "secret" / "f.txt", "inside");
  start();
  page = logins_page;
  app->settings.logins.push_back(store::Login{});
  settle();
  tab_into(1, "127.0.0.1");
  tab_into(2, "ali");
  tab_into(3, "gizli söz");
  EXPECT_TRUE(changed_ever);
  ASSERT_EQ(app->settings.logins.size(), 1u);
  const store::Login login = app->settings.logins[0];
  EXPECT_EQ(login.site, "127.0.0.1");
  EXPECT_EQ(login.user, "ali");
  EXPECT_EQ(app->secret_box()->reveal_password(login.pass), "gizli söz");

  app->save_settings();
  app->flush_saves();
  const std::string file = kvd::test::read_file(core.data() / "settings.json");
  EXPECT_EQ(file.find("gizli"), std::string::npos);
  EXPECT_EQ(store::load_settings(core.data()).logins, app->settings.logins);

  const std::string url = nginx.url("/secret/f.txt");
  auto fetched = http_get_bytes(url, app->job_config(url, {}));
  ASSERT_TRUE(fetched) << fetched.error().fmt();
  EXPECT_EQ(fetched->text, "inside");
  // Without the login the same page is refused: the login is what opened it.
  app->settings.logins.clear();
  auto refused = http_get_bytes(url, app->job_config(url, {}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().has_key("err.http")) << refused.error().fmt();
}

}  // namespace
}  // namespace kvd::ui::test
