/*
 * Takes the feedback form from its fields to the server's answer: the form becomes a payload, the
 * payload becomes JSON that is mostly compared as exact text, and the sender leaves its result in
 * a shared slot. Building a payload needs the data folder because the recorded download errors are
 * read from it. The address comes from KVD_GB_URL, so the sending tests point it at a local server
 * and unset it when done.
 */
#include "gui/geribildirim/feedback.h"

#include <gtest/gtest.h>

#include "base/version.h"
#include "gui/crash/build_info.h"
#include "gui/i18n/i18n.h"
#include "gui/winsys/os_version.h"
#include "support/files.h"
#include "support/test_server.h"

namespace kvd::geribildirim {
namespace {

struct FeedbackTest : ::testing::Test {
  test::TempDir data;
  // The language is part of the payload, as "dil":"en", so it has to be fixed before any text is
  // compared.
  void SetUp() override { set_language("en"); }
  // What every payload carries besides the form's own fields.
  static std::string fixed_tail(std::string_view os) {
    // The key order matters because whole strings are compared. The system is a parameter since it
    // stays empty when the technical details are left out.
    return R"("surum":")" + std::string(VERSION) + R"(","git":")" + std::string(crash::build_git()) + R"(","os":")" +
           std::string(os) + R"(","dil":"en")";
  }
};

TEST_F(FeedbackTest, PlainFormSendsOnlyTheFixedKeys) {
  FeedbackForm f = open_feedback();
  // Topic 2 is written as "soru"; a form left at its default topic gives "hata", as the survey
  // cases show.
  f.topic = 2;
  f.message = "  Where is the queue menu?\n ";
  // An address of blanks counts as none, and its key is left out of the JSON altogether.
  f.email = "   ";
  // Keeps the error list out; the os key stays, with an empty value.
  f.include_tech = false;
  EXPECT_EQ(feedback_json(build_feedback(f, data.path())),
            R"({"tur":"soru","mesaj":"Where is the queue menu?",)" + fixed_tail("") + "}");
}

// One answer is enough to send the whole survey object: questions without an answer go in as ""
// or, for oneri, as -1. That is why an oneri of 0 has to count as an answer.
TEST_F(FeedbackTest, SurveyGoesInWhenAnyAnswerIsGiven) {
  struct Case {
    std::function<void(FeedbackForm&)> answer;
    std::string anket;  // empty: no survey in the payload
    // What answered_count gives. Blanks alone in eksik count as 0 here, though they still bring
    // the survey into the payload.
    int answered;
  };
  const Case cases[] = {
      {[](FeedbackForm&) {}, "", 0},
      {[](FeedbackForm& f) { f.oneri = 0; },
       R"({"onceki":"","kurulum":"","basarisiz":"","yakalama":"","oneri":0,"eksik":""})", 1},
      {[](FeedbackForm& f) {
         f.onceki = "idm";
         f.yakalama = "bazen";
       },
       R"({"onceki":"idm","kurulum":"","basarisiz":"","yakalama":"bazen","oneri":-1,"eksik":""})", 2},
      {[](FeedbackForm& f) { f.eksik = "   "; },
       R"({"onceki":"","kurulum":"","basarisiz":"","yakalama":"","oneri":-1,"eksik":""})", 0},
      {[](FeedbackForm& f) {
         f.kurulum = "evet";
         f.basarisiz = "hayir";
         f.oneri = 10;
         // The blank is trimmed before the text is cut to 1000; the other way round, 999 letters
         // would be left.
         f.eksik = " " + std::string(1200, 'e');
       },
       R"({"onceki":"","kurulum":"evet","basarisiz":"hayir","yakalama":"","oneri":10,"eksik":")" +
           std::string(1000, 'e') + R"("})",
       4},
  };
  for (const auto& c : cases) {
    FeedbackForm f = open_feedback();
    f.message = "0123456789";
    f.include_tech = false;
    c.answer(f);
    std::string expected = R"({"tur":"hata","mesaj":"0123456789",)" + fixed_tail("");
    if (!c.anket.empty()) expected += R"(,"anket":)" + c.anket;
    EXPECT_EQ(feedback_json(build_feedback(f, data.path())), expected + "}");
    EXPECT_EQ(answered_count(f), c.answered);
  }
}

TEST_F(FeedbackTest, TechnicalDetailsAddTheSystemAndTheTwentyNewestErrors) {
  // Each error's number is both its time and part of its host. Of 35, the 20 newest are kept,
  // newest first, so the list runs from 35 down to 16.
  for (std::uint64_t t = 1; t <= 35; ++t) crash::log_download_error(data.path(), "https://h" + std::to_string(t) + "/", "e", t);
  FeedbackForm f = open_feedback();
  // Longer than the 4000 characters a message may have, so the payload holds its beginning.
  f.message = std::string(5000, 'm');
  f.email = " a@b.co ";
  FeedbackPayload p = build_feedback(f, data.path());
  EXPECT_EQ(p.mesaj, std::string(4000, 'm'));
  EXPECT_EQ(p.eposta, "a@b.co");
  EXPECT_EQ(p.os, winsys::windows_version_text());
  ASSERT_EQ(p.hatalar.size(), 20u);
  EXPECT_EQ(p.hatalar.front().zaman, 35u);
  EXPECT_EQ(p.hatalar.back().zaman, 16u);
  const std::string json = feedback_json(p);
  EXPECT_NE(json.find(R"("eposta":"a@b.co","surum")"), std::string::npos);
  EXPECT_NE(json.find(R"(,"hatalar":[{"zaman":35,"sunucu":"h35","hata":"e"},)"), std::string::npos);
  // The first twelve characters already show the line break, the two-space indent and the blank
  // after the colon.
  EXPECT_EQ(feedback_json(p, json::Style::Pretty).substr(0, 12), "{\n  \"tur\": \"");
}

// Outer blanks are trimmed, inner ones refused, the no-break space included. There must be one @
// with text before it, and a dot inside the domain that neither starts nor ends it. The limit is
// 200 characters: 194 letters and "@b.com" make exactly 200, one more is too long. An empty
// address fails here, so may_send has to allow it separately.
TEST(FeedbackRules, EmailCheck) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"a@b.c", true},         {" ali@ornek.com.tr ", true}, {"@b.c", false},
      {"a@bc", false},         {"a@.bc", false},             {"a@b.c.", false},
      {"a@b@c.d", false},      {"a b@c.d", false},           {"a@b.c\u00a0x", false},
      {"a\t@b.c", false},      {"", false},
      {std::string(194, 'a') + "@b.com", true}, {std::string(195, 'a') + "@b.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(email_looks_valid(c.text), c.valid) << c.text;
}

TEST(FeedbackRules, SendNeedsTenCharactersAValidOrEmptyEmailAndNoSendUnderway) {
  FeedbackForm f = open_feedback();
  // Thirteen characters, but nine once trimmed, which is one too few.
  f.message = "  123456789  ";
  EXPECT_FALSE(may_send(f, SendState::Idle));
  f.message = " 1234567890 ";
  EXPECT_TRUE(may_send(f, SendState::Idle));
  // A failed send leaves the form ready for another try; only a send underway blocks it.
  EXPECT_TRUE(may_send(f, SendState::Failed));
  EXPECT_FALSE(may_send(f, SendState::Sending));
  f.message = "çççççççççç";  // ten characters, twenty bytes
  EXPECT_TRUE(may_send(f, SendState::Idle));
  f.email = "   ";
  EXPECT_TRUE(may_send(f, SendState::Idle));
  f.email = "nope";
  EXPECT_FALSE(may_send(f, SendState::Idle));
}

TEST(FeedbackRules, PreviousManagerLabels) {
  set_language("en");
  EXPECT_EQ(previous_manager_label("yok"), "None");
  EXPECT_EQ(previous_manager_label("idm"), "Internet Download Manager");
  EXPECT_EQ(previous_manager_label("tarayici"), "The browser's own downloader");
  // A form starts without a choice, so the empty key shows the prompt, and so does an unknown key.
  EXPECT_EQ(previous_manager_label(""), "Choose");
  EXPECT_EQ(previous_manager_label("other"), "Choose");
}

TEST(FeedbackSending, TheReceiverGetsTheBodyAndItsStatusDecides) {
  struct Case {
    int status;
    SendState result;
  };
  // A redirect counts as a failure, the same as a server error.
  for (const Case c : {Case{201, SendState::Sent}, Case{500, SendState::Failed}, Case{302, SendState::Failed}}) {
    test::TestServer server;
    server.set("/kvd/geri-bildirim", test::Reply::with_status(c.status, "x"));
    setenv("KVD_GB_URL", server.url("/kvd/geri-bildirim").c_str(), 1);
    auto state = std::make_shared<SendStateSlot>();
    int repaints = 0;
    // Called directly, not on a thread of its own, so the slot, the repaint count and the server's
    // list are final when it returns.
    feedback_send_thread(R"({"tur":"hata"})", DownloadOptions{}, state, [&] { ++repaints; });
    EXPECT_EQ(state->get(), c.result) << c.status;
    EXPECT_EQ(repaints, 1);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << "no second attempt";
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"tur":"hata"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  }
  // Nobody listening: Failed.
  std::string gone;
  {
    // The server is gone at the end of this block, which leaves an address whose port nobody
    // answers.
    test::TestServer server;
    gone = server.url("/kvd/geri-bildirim");
  }
  setenv("KVD_GB_URL", gone.c_str(), 1);
  auto state = std::make_shared<SendStateSlot>();
  // No repaint callback is given here, and the failure must still reach the slot.
  feedback_send_thread("{}", DownloadOptions{}, state, {});
  EXPECT_EQ(state->get(), SendState::Failed);
  unsetenv("KVD_GB_URL");
}

TEST(FeedbackSending, TheEnvironmentNamesOnlyHttpsOrThisMachine) {
  // Plain http is used only for the loopback address; for another host the variable is ignored and
  // the built-in address is taken.
  for (auto [value, used] : {std::pair{"https://gb.example/x", true}, std::pair{"http://gb.example/x", false},
                             std::pair{"http://127.0.0.1:9/x", true}}) {
    setenv("KVD_GB_URL", value, 1);
    EXPECT_EQ(feedback_address(), used ? std::string(value) : std::string(builtin_feedback_address())) << value;
  }
  unsetenv("KVD_GB_URL");
  EXPECT_TRUE(builtin_feedback_address().starts_with("https://"));
  EXPECT_TRUE(builtin_feedback_address().ends_with("/kvd/geri-bildirim"));
}

}  // namespace
}  // namespace kvd::geribildirim
