#pragma once
// The feedback form's state, the record it becomes and its sending: a topic, a
// message, an optional e-mail address, an optional short survey and, unless the
// user opts out, the system's version and the newest download errors.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "download/options.h"
#include "gui/crash/error_log.h"

namespace kvd::geribildirim {

enum class SendState : std::uint8_t { Idle = 0, Sending = 1, Sent = 2, Failed = 3 };

// Shared by the form and every send thread started from it.
class SendStateSlot {
 public:
  SendState get() const {
    std::lock_guard lock(m_);
    return state_;
  }
  void set(SendState s) {
    std::lock_guard lock(m_);
    state_ = s;
  }

 private:
  mutable std::mutex m_;
  SendState state_ = SendState::Idle;
};

// The stored topic values, in the order of the topic buttons.
inline constexpr std::array<std::string_view, 4> kTopics = {"hata", "oneri", "soru", "diger"};
// The stored answers of "which download manager before", in the order offered.
inline constexpr std::array<std::string_view, 6> kPreviousManagers = {"yok", "idm", "fdm", "jdownloader",
                                                                      "tarayici", "baska"};

struct FeedbackForm {
  std::uint8_t topic = 0;
  std::string message;
  std::string email;
  std::string onceki;     // one of kPreviousManagers, empty while unanswered
  std::string kurulum;    // "evet" or "hayir"
  std::string basarisiz;  // "evet" or "hayir"
  std::string yakalama;   // "evet", "hayir" or "bazen"
  std::int8_t oneri = -1; // 0..10
  std::string eksik;
  bool include_tech = true;
  std::shared_ptr<SendStateSlot> send_state = std::make_shared<SendStateSlot>();
};

struct FeedbackSurvey {
  std::string onceki, kurulum, basarisiz, yakalama;
  std::int64_t oneri = -1;
  std::string eksik;
  static const json::Record<FeedbackSurvey>& json_record();
  friend bool operator==(const FeedbackSurvey&, const FeedbackSurvey&) = default;
};

struct FeedbackPayload {
  std::string tur, mesaj, eposta, surum, git, os, dil;
  std::optional<FeedbackSurvey> anket;
  std::vector<crash::HataKaydi> hatalar;  // newest first
  static const json::Record<FeedbackPayload>& json_record();
};

FeedbackForm open_feedback();

// The record for the form; the error log of `data` is read when technical details
// are included.
FeedbackPayload build_feedback(const FeedbackForm& form, const std::filesystem::path& data);
// Compact for sending, pretty (two-space indent) for the preview; the empty
// e-mail, a missing survey and an empty error list are left out.
std::string feedback_json(const FeedbackPayload& payload, json::Style style = json::Style::Compact);

bool email_looks_valid(std::string_view text);
// The text shown for a stored `onceki` value ("Choose" for anything else).
std::string previous_manager_label(std::string_view stored);
// Survey answers given, 0..6.
int answered_count(const FeedbackForm& form);
// A message of at least 10 characters, an e-mail that is empty or looks valid,
// and no send under way.
bool may_send(const FeedbackForm& form, SendState state);

std::string_view builtin_feedback_address();
// KVD_GB_URL when it is UTF-8 and https (or plain http to this machine), else the
// built-in address; read anew on every call.
std::string feedback_address();

// Posts the body once; Sent for a 2xx answer, Failed otherwise; then a repaint.
void feedback_send_thread(const std::string& body, const DownloadOptions& options,
                          const std::shared_ptr<SendStateSlot>& state, const std::function<void()>& repaint);

}  // namespace kvd::geribildirim
