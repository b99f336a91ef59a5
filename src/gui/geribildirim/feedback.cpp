/*
 * Turns the feedback form into a record, writes the record as JSON and posts it. may_send judges
 * whether the form is ready; build_feedback refuses nothing and only trims, cuts and clamps what
 * it is given. Its record goes through feedback_json, whose text is meant as the body for
 * feedback_send_thread. That thread reports back through the shared SendStateSlot.
 */
#include "gui/geribildirim/feedback.h"

#include <algorithm>

#include "base/address.h"
#include "base/text.h"
#include "base/version.h"
#include "gui/crash/build_info.h"
#include "gui/i18n/i18n.h"
#include "gui/winsys/os_version.h"
#include "net/fetch.h"

namespace kvd::geribildirim {

namespace {

// Counted in code points after trimming, as are kMissingChars and kMinMessageChars; kMaxEmailBytes
// counts bytes.
constexpr std::size_t kMessageChars = 4000;
constexpr std::size_t kMissingChars = 1000;
constexpr std::size_t kErrorEntries = 20;
constexpr std::size_t kMinMessageChars = 10;
constexpr std::size_t kMaxEmailBytes = 200;

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

// Decodes the text so that a letter of several bytes counts once: "ığüş" is 8 bytes but 4
// characters.
std::size_t code_point_count(std::string_view s) { return utf8_to_code_points(s).size(); }

}  // namespace

// Built on the first call and shared afterwards. No field has omit_empty, so an unanswered
// question is still written, as an empty text or -1.
const json::Record<FeedbackSurvey>& FeedbackSurvey::json_record() {
  static const auto r = json::Record<FeedbackSurvey>("FeedbackSurvey")
                            .field("onceki", &FeedbackSurvey::onceki)
                            .field("kurulum", &FeedbackSurvey::kurulum)
                            .field("basarisiz", &FeedbackSurvey::basarisiz)
                            .field("yakalama", &FeedbackSurvey::yakalama)
                            .field("oneri", &FeedbackSurvey::oneri)
                            .field("eksik", &FeedbackSurvey::eksik);
  return r;
}

const json::Record<FeedbackPayload>& FeedbackPayload::json_record() {
  static const auto r = json::Record<FeedbackPayload>("FeedbackPayload")
                            .field("tur", &FeedbackPayload::tur)
                            .field("mesaj", &FeedbackPayload::mesaj)
                            .field("eposta", &FeedbackPayload::eposta, json::omit_empty)
                            .field("surum", &FeedbackPayload::surum)
                            .field("git", &FeedbackPayload::git)
                            .field("os", &FeedbackPayload::os)
                            .field("dil", &FeedbackPayload::dil)
                            .field("anket", &FeedbackPayload::anket, json::omit_empty)
                            .field("hatalar", &FeedbackPayload::hatalar, json::omit_empty);
  return r;
}

FeedbackForm open_feedback() { return FeedbackForm{}; }

FeedbackPayload build_feedback(const FeedbackForm& form, const std::filesystem::path& data) {
  FeedbackPayload p;
  // A topic past the end is clamped to the last one: 9 becomes index 3, "diger".
  p.tur = kTopics[std::min<std::size_t>(form.topic, kTopics.size() - 1)];
  p.mesaj = std::string(first_code_points(trim_unicode_space(form.message), kMessageChars));
  p.eposta = trimmed(form.email);
  p.surum = VERSION;
  p.git = crash::build_git();
  if (form.include_tech) p.os = winsys::windows_version_text();
  p.dil = current_language();
  // One answer is enough to attach the survey. The score is tested against -1 because 0 is a real
  // answer.
  if (form.oneri != -1 || !form.onceki.empty() || !form.kurulum.empty() || !form.basarisiz.empty() ||
      !form.yakalama.empty() || !form.eksik.empty()) {
    p.anket = FeedbackSurvey{form.onceki, form.kurulum, form.basarisiz, form.yakalama, form.oneri,
                             std::string(first_code_points(trim_unicode_space(form.eksik), kMissingChars))};
  }
  if (form.include_tech) {
    std::vector<crash::HataKaydi> log = crash::read_error_log(data);
    // Walks the log from its end to put the newest errors first: of 50 entries the last 20 are
    // kept, starting with the 50th.
    for (auto it = log.rbegin(); it != log.rend() && p.hatalar.size() < kErrorEntries; ++it)
      p.hatalar.push_back(std::move(*it));
  }
  return p;
}

std::string feedback_json(const FeedbackPayload& payload, json::Style style) { return json::write(payload, style); }

bool email_looks_valid(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  const std::size_t at = t.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = t.substr(at + 1);
  // The domain needs a dot but may neither start nor end with one: "b.c" passes, "bc", ".c" and
  // "b.c." do not.
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.') || t.ends_with('.')) return false;
  if (domain.find('@') != std::string_view::npos || t.size() > kMaxEmailBytes) return false;
  for (char32_t c : utf8_to_code_points(t))
    if (is_unicode_space(c)) return false;
  return true;
}

std::string previous_manager_label(std::string_view stored) {
  if (stored == "yok") return tr("fb.prev_none");
  if (stored == "idm") return "Internet Download Manager";
  if (stored == "fdm") return "Free Download Manager";
  if (stored == "jdownloader") return "JDownloader";
  if (stored == "tarayici") return tr("fb.prev_browser");
  if (stored == "baska") return tr("fb.prev_other");
  return tr("fb.choose");
}

int answered_count(const FeedbackForm& form) {
  int n = 0;
  for (const std::string* s : {&form.onceki, &form.kurulum, &form.basarisiz, &form.yakalama})
    if (!s->empty()) ++n;
  if (form.oneri >= 0) ++n;
  if (!trim_unicode_space(form.eksik).empty()) ++n;
  return n;
}

bool may_send(const FeedbackForm& form, SendState state) {
  // Only Sending blocks, so a failed or finished send can be followed by another.
  if (state == SendState::Sending) return false;
  // "merhaba" followed by five spaces is 12 characters long but counts as 7, too few.
  if (code_point_count(trim_unicode_space(form.message)) < kMinMessageChars) return false;
  std::string_view email = trim_unicode_space(form.email);
  return email.empty() || email_looks_valid(email);
}

std::string_view builtin_feedback_address() { return KVD_FEEDBACK_URL_BUILTIN; }

std::string feedback_address() { return service_address("KVD_GB_URL", builtin_feedback_address()); }

// Sets only the final state; Sending has to be set before the thread starts, or may_send would
// allow a second post meanwhile.
void feedback_send_thread(const std::string& body, const DownloadOptions& options,
                          const std::shared_ptr<SendStateSlot>& state, const std::function<void()>& repaint) {
  auto reply = http_post_json(feedback_address(), body, options);
  // A missing reply counts as a failure, like a status outside 200 to 299. The state is set before
  // repaint runs, so the redrawn form finds the result.
  state->set(reply && reply->status >= 200 && reply->status <= 299 ? SendState::Sent : SendState::Failed);
  if (repaint) repaint();
}

}  // namespace kvd::geribildirim
