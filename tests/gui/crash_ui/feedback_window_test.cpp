/*
 * Fills the feedback form through the app's state, clicks its buttons in drawn frames and compares
 * the JSON that a local server receives. SetUp draws the form from the after_dialogs hook and
 * points KVD_GB_URL at that server. A click on Send leaves one body in core.threads.bodies, and
 * the request goes out only when run_send_thread() calls it, so a test can choose the reply or
 * close the form in between. After the next settle(), an accepted send has closed the form with a
 * toast, while a refused one has left it open.
 */
#include <gtest/gtest.h>

#include "base/version.h"
#include "gui/crash/build_info.h"
#include "gui/crash/error_log.h"
#include "gui/crash_ui/crash_ui.h"
#include "gui/dialogs/dialog_fixture.h"
#include "gui/i18n/i18n.h"
#include "gui/winsys/os_version.h"
#include "support/test_server.h"

namespace kvd::ui::test {
namespace {

struct FeedbackWindow : DialogFixture {
  // A member, so the server is already listening when SetUp asks for its address, and it lives as
  // long as the test.
  kvd::test::TestServer receiver;
  void SetUp() override {
    // The base must run first: it provides the app that the hook draws with.
    DialogFixture::SetUp();
    after_dialogs = [this] { feedback_step(*app, palette); };
    setenv("KVD_GB_URL", receiver.url("/kvd/geri-bildirim").c_str(), 1);
  }
  // The environment belongs to the process, so the address would otherwise outlive this test's
  // server.
  void TearDown() override { unsetenv("KVD_GB_URL"); }
  bool shown() const {
    ImGuiWindow* w = ImGui::FindWindowByName((tr("fb.title") + "###geri_bildirim").c_str());
    return w && w->WasActive;
  }
  // The reference points into the optional app->feedback. It is dead once the form closes, so
  // tests read app->feedback again after a send that may have closed it.
  geribildirim::FeedbackForm& open_form() {
    app->open_feedback_form();
    settle();
    return *app->feedback;
  }
  // The held send thread, run here against the receiver.
  void run_send_thread() {
    ASSERT_EQ(core.threads.bodies.size(), 1u);
    // Moved out and cleared before the call, so a second Send in the same test again finds exactly
    // one body.
    auto body = std::move(core.threads.bodies[0]);
    core.threads.bodies.clear();
    body();
  }
};

TEST_F(FeedbackWindow, SendPostsExactlyThePayloadThenThanks) {
  // Entries are logged with times 1, 2, 3, and the payload lists them newest first, with the path
  // in the text replaced by a placeholder.
  for (std::uint64_t t = 1; t <= 3; ++t) crash::log_download_error(core.data(), "https://h/x", "broke at /home/u/f", t);
  auto& form = open_form();
  EXPECT_TRUE(shown());
  // Topic 1 is sent as "oneri"; a form whose topic is left alone, as in the next test, sends
  // "hata".
  form.topic = 1;
  form.message = "  The queue should remember its order.  ";
  form.email = "ali@ornek.com.tr";
  // One answer is enough to send the whole survey object, with the unanswered questions as empty
  // strings.
  form.oneri = 9;
  settle();
  ASSERT_TRUE(click_accent(palette.accent));
  EXPECT_EQ(app->feedback->send_state->get(), geribildirim::SendState::Sending);
  // Setting the reply after the click is early enough, because nothing reaches the server until
  // the held body runs.
  receiver.set("/kvd/geri-bildirim", kvd::test::Reply::with_status(201));
  run_send_thread();
  std::string expected = R"({"tur":"oneri","mesaj":"The queue should remember its order.","eposta":"ali@ornek.com.tr",)"
                         R"("surum":")" + std::string(VERSION) + R"(","git":")" + std::string(crash::build_git()) +
                         R"(","os":")" + winsys::windows_version_text() + R"(","dil":"en",)"
                         R"("anket":{"onceki":"","kurulum":"","basarisiz":"","yakalama":"","oneri":9,"eksik":""},)"
                         R"("hatalar":[{"zaman":3,"sunucu":"h","hata":"broke at <yol>"},)"
                         R"({"zaman":2,"sunucu":"h","hata":"broke at <yol>"},{"zaman":1,"sunucu":"h","hata":"broke at <yol>"}]})";
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/kvd/geri-bildirim");
  // Compared as text, so the order of the keys and the trimmed message are part of what is
  // checked.
  EXPECT_EQ(requests[0].body, expected);
  settle();
  EXPECT_FALSE(app->feedback.has_value());
  EXPECT_FALSE(shown());
  ASSERT_EQ(app->toasts.size(), 1u);
  EXPECT_EQ(app->toasts[0].text, tr("fb.sent"));
  EXPECT_EQ(app->toasts[0].detail, tr("fb.thanks"));
  EXPECT_TRUE(app->toasts[0].ok);
}

TEST_F(FeedbackWindow, AFailureKeepsTheFormForAnotherTry) {
  auto& form = open_form();
  form.message = "Downloads stop at 99 percent.";
  // With the technical part off, "os" is sent empty, while the version, the build and the language
  // stay in the body.
  form.include_tech = false;
  settle();
  receiver.set("/kvd/geri-bildirim", kvd::test::Reply::with_status(500));
  ASSERT_TRUE(click_accent(palette.accent));
  run_send_thread();
  settle();
  ASSERT_TRUE(app->feedback.has_value());
  EXPECT_EQ(app->feedback->send_state->get(), geribildirim::SendState::Failed);
  EXPECT_EQ(app->feedback->message, "Downloads stop at 99 percent.");
  EXPECT_TRUE(app->toasts.empty());
  // The message is looked for by its colour: something on screen must be drawn in the palette's
  // error colour.
  EXPECT_EQ(colour_runs(ImGui::GetColorU32(im_vec4(palette.err))).empty(), false) << "the failure line";

  receiver.set("/kvd/geri-bildirim", kvd::test::Reply::with_status(200));
  // Send must be enabled again after the failure, and pressing it builds the same body byte for
  // byte from the kept form.
  ASSERT_TRUE(click_accent(palette.accent));
  run_send_thread();
  settle();
  EXPECT_FALSE(app->feedback.has_value());
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(requests[0].body, R"({"tur":"hata","mesaj":"Downloads stop at 99 percent.","surum":")" + std::string(VERSION) +
                                  R"(","git":")" + std::string(crash::build_git()) + R"(","os":"","dil":"en"})");
}

TEST_F(FeedbackWindow, ShortMessageOrBadEmailKeepsSendDisabled) {
  auto& form = open_form();
  // Nine characters once the spaces are trimmed, one short of the ten needed, although the raw
  // text is longer.
  form.message = "  123456789  ";
  settle();
  EXPECT_FALSE(click_accent(palette.accent)) << "a disabled Send is drawn in another colour";
  // Exactly ten characters, so the length is now enough and only the e-mail can keep Send
  // disabled.
  form.message = "1234567890";
  form.email = "not-an-address";
  settle();
  EXPECT_FALSE(click_accent(palette.accent));
  EXPECT_TRUE(core.threads.bodies.empty());
}

TEST_F(FeedbackWindow, ClosingWhileSendingDropsTheResult) {
  auto& form = open_form();
  form.message = "Please add a dark theme for the tray.";
  settle();
  receiver.set("/kvd/geri-bildirim", kvd::test::Reply::with_status(201));
  ASSERT_TRUE(click_accent(palette.accent));
  ASSERT_TRUE(click_leftmost_secondary()) << "Cancel";
  EXPECT_FALSE(app->feedback.has_value());
  // The form is already gone here, so the body has to work from what it took along at the click.
  run_send_thread();
  EXPECT_EQ(receiver.request_count(), 1u) << "the request still goes out";
  settle();
  EXPECT_TRUE(app->toasts.empty());
  app->open_feedback_form();
  EXPECT_TRUE(app->feedback->message.empty()) << "a fresh form";
  // A new form gets a send state of its own and does not take over that of the send that just
  // finished.
  EXPECT_EQ(app->feedback->send_state->get(), geribildirim::SendState::Idle);
}

TEST_F(FeedbackWindow, TheTitleBarCloseButtonClosesIt) {
  open_form();
  settle();
  // The button is located on the drawn window, so frames must have been drawn before this click.
  click(close_button_of((tr("fb.title") + "###geri_bildirim").c_str()));
  settle();
  EXPECT_FALSE(app->feedback.has_value());
}

}  // namespace
}  // namespace kvd::ui::test
