// The feedback window: topic, message, e-mail, the short survey, technical
// details and a preview of exactly what is sent.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "base/text.h"
#include "gui/crash_ui/crash_ui.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/toolkit/buttons.h"

namespace kvd::ui {

namespace {

using geribildirim::FeedbackForm;
using geribildirim::SendState;

constexpr const char* kEmailHint = "ornek@posta.com";

// Text lines plus the padding above and below: 2 rows of 20 pixels with 3 of padding make 46.
float rows_height(int rows) { return ImGui::GetTextLineHeight() * static_cast<float>(rows) + ImGui::GetStyle().FramePadding.y * 2; }

// One row of radio buttons over stored texts; nothing clears an answer once given.
void answer_row(const char* id, std::string& value, std::initializer_list<std::pair<const char*, const char*>> choices) {
  // ImGui derives ids from labels, and the yes and no labels recur in several rows; the row's own
  // id keeps them apart.
  ImGui::PushID(id);
  bool first = true;
  for (const auto& [key, stored] : choices) {
    if (!first) ImGui::SameLine();
    first = false;
    // Compares the stored text, not the translated label, so an answer survives a change of
    // language.
    if (radio_button(tr(key).c_str(), value == stored)) value = stored;
  }
  ImGui::PopID();
}

void survey_section(FeedbackForm& f) {
  ImGui::TextUnformatted(tr("fb.q_prev").c_str());
  ImGui::SetNextItemWidth(260);
  if (ImGui::BeginCombo("##onceki", geribildirim::previous_manager_label(f.onceki).c_str())) {
    // The form keeps the stored value; the label is only for display.
    for (std::string_view stored : geribildirim::kPreviousManagers)
      if (ImGui::Selectable(geribildirim::previous_manager_label(stored).c_str(), f.onceki == stored))
        f.onceki = stored;
    ImGui::EndCombo();
  }
  ImGui::TextUnformatted(tr("fb.q_setup").c_str());
  answer_row("kurulum", f.kurulum, {{"fb.yes", "evet"}, {"fb.no", "hayir"}});
  ImGui::TextUnformatted(tr("fb.q_failed").c_str());
  answer_row("basarisiz", f.basarisiz, {{"fb.yes", "evet"}, {"fb.no", "hayir"}});
  ImGui::TextUnformatted(tr("fb.q_capture").c_str());
  answer_row("yakalama", f.yakalama, {{"fb.yes", "evet"}, {"fb.no", "hayir"}, {"fb.sometimes", "bazen"}});
  ImGui::TextWrapped("%s", tr("fb.q_recommend").c_str());
  // Tighter gaps let eleven scores share one line, while the vertical spacing stays. The style
  // must be popped before the next question.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  for (int score = 0; score <= 10; ++score) {
    if (score > 0) ImGui::SameLine();
    const std::string label = std::to_string(score);
    // Each cell is as wide as "10" plus 8 pixels, so one-digit scores line up with the last. A
    // value outside 0 to 10 leaves every cell unmarked.
    if (ImGui::Selectable(label.c_str(), f.oneri == score, 0, ImVec2(ImGui::CalcTextSize("10").x + 8, 0)))
      f.oneri = static_cast<std::int8_t>(score);
  }
  ImGui::PopStyleVar();
  ImGui::TextUnformatted(tr("fb.q_missing").c_str());
  ImGui::InputTextMultiline("##eksik", &f.eksik, ImVec2(-1, rows_height(2)));
}

void feedback_preview(const FeedbackForm& f, const std::filesystem::path& data) {
  // Rebuilt in each frame the preview is open, so it follows edits to the form at once. The box is
  // read-only, so this local text can be discarded afterwards.
  std::string text = geribildirim::feedback_json(geribildirim::build_feedback(f, data), json::Style::Pretty);
  TextSize mono(kDialogMonoText);
  const float height = rows_height(4);
  ImGui::BeginChild("##fb_preview_scroll", ImVec2(0, std::min(160.0f, height + 4)), false);
  ImGui::InputTextMultiline("##fb_preview", &text, ImVec2(-1, height), ImGuiInputTextFlags_ReadOnly);
  ImGui::EndChild();
}

// Only records the answer; feedback_step acts on it once the window has been drawn.
void feedback_footer(const FeedbackForm& f, SendState state, Color accent, FeedbackAnswer& answer) {
  FooterRow row;
  if (row.secondary(true, tr("fb.cancel"))) answer = FeedbackAnswer::Cancel;
  if (row.accent(geribildirim::may_send(f, state), tr("fb.send"), accent)) answer = FeedbackAnswer::Send;
}


}  // namespace

void feedback_window(const Palette& p, FeedbackForm& f, SendState state, const std::filesystem::path& data,
                     FeedbackAnswer& answer) {
  DialogBody body(kFeedbackWidth);
  // The scroll area grows with its content (last frame's height) up to the limit.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // Id and storage are both taken before BeginChild because they belong to the current window.
  // Inside the child the same calls would give the child's own, and the height saved there would
  // not be found here.
  const ImGuiID content_id = ImGui::GetID("##fb_content_height");
  // A work area 800 high gives a limit of 610; one of 400 would give 210 and is raised to 260.
  const float limit = std::max(ImGui::GetMainViewport()->WorkSize.y - 190, 260.0f);
  // The first frame has no stored height and uses the full limit. Later, with a limit of 610,
  // content of 420 gets 420, while content of 700 gets 610 and scrolls.
  ImGui::BeginChild("##fb_body", ImVec2(0, std::min(storage->GetFloat(content_id, limit), limit)), false);
  {
    TextSize size(13.0f);
    colored_text(p.sub, tr("fb.intro"));
  }
  dialog_space(2);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("fb.kind").c_str());
  // The topic is stored as an index into kKinds, so reordering that list changes what a stored
  // number means.
  for (std::uint8_t i = 0; i < 4; ++i) {
    static constexpr const char* kKinds[] = {"fb.kind_bug", "fb.kind_idea", "fb.kind_question", "fb.kind_other"};
    ImGui::SameLine();
    if (radio_button(tr(kKinds[i]).c_str(), f.topic == i)) f.topic = i;
  }
  ImGui::TextUnformatted(tr("fb.message").c_str());
  ImGui::InputTextMultiline("##mesaj", &f.message, ImVec2(-1, rows_height(4)));
  // GetItemRectMin refers to the last item drawn, so this block must directly follow the message
  // box. The padding offset puts the hint where typed text starts.
  if (f.message.empty()) {
    // 1.86's multi-line box has no hint of its own: the hint is drawn into it.
    const ImVec2 min = ImGui::GetItemRectMin(), pad = ImGui::GetStyle().FramePadding;
    const ImVec2 at(min.x + pad.x, min.y + pad.y);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), tr("fb.message_hint").c_str());
  }
  ImGui::TextUnformatted(tr("fb.email").c_str());
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##eposta", kEmailHint, &f.email);
  // Checks the trimmed text, so surrounding blanks are no error and a blank field shows no
  // warning.
  if (std::string_view e = trim_unicode_space(f.email); !e.empty() && !geribildirim::email_looks_valid(e)) {
    TextSize size(13.0f);
    colored_text(p.err, tr("fb.email_bad"));
  }
  dialog_space(4);
  const std::string survey = tr_with_u64("fb.survey", static_cast<std::uint64_t>(geribildirim::answered_count(f)));
  // ImGui builds the id only from what follows "###", so the section stays open when the count in
  // its label changes.
  if (ImGui::CollapsingHeader((survey + "###fb_survey").c_str())) survey_section(f);
  dialog_space(4);
  // The label is long: wrapped beside the box, and a click on it ticks the box too.
  check_box("##fb_tech", &f.include_tech);
  ImGui::SameLine();
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(tr("fb.tech").c_str());
  ImGui::PopTextWrapPos();
  // Refers to the last item too, so nothing may be drawn between the text and this test.
  if (ImGui::IsItemClicked()) f.include_tech = !f.include_tech;
  if (ImGui::CollapsingHeader((tr("fb.details") + "###fb_details").c_str())) feedback_preview(f, data);
  // After the last item the cursor's position is the content's height. It is used in the next
  // frame, so an opened section gets its room one frame late.
  storage->SetFloat(content_id, ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y);
  ImGui::EndChild();
  // Drawn below the scroll area, so the state stays in view wherever the form is scrolled.
  if (state == SendState::Sending) {
    TextSize size(13.0f);
    colored_text(p.sub, tr("fb.sending"));
  } else if (state == SendState::Failed) {
    TextSize size(13.0f);
    colored_text(p.err, tr("fb.failed"));
  }
  feedback_footer(f, state, p.accent, answer);
}

void feedback_step(app::App& app, const Palette& palette) {
  // The first test guards the second, which needs a form. When the second returns true the form
  // has been closed and there is nothing left to draw.
  if (!app.feedback || app.close_sent_feedback(app.clock().frame_seconds())) return;
  // Read once, so the status line and the Send button agree within a frame even if the state
  // changes meanwhile.
  const SendState state = app.feedback->send_state->get();
  FeedbackAnswer answer = FeedbackAnswer::None;
  bool open = true;
  dialog_window(tr("fb.title"), "geri_bildirim", kFeedbackWidth).close_button(&open).show([&] {
    feedback_window(palette, *app.feedback, state, app.data_folder(), answer);
  });
  // Closing by the title bar counts as Cancel and overrides a footer answer from the same frame.
  if (!open) answer = FeedbackAnswer::Cancel;
  // The form is destroyed only here, after the window is drawn, because the body works on a
  // reference to it.
  if (answer == FeedbackAnswer::Cancel)
    app.feedback.reset();
  else if (answer == FeedbackAnswer::Send)
    app.send_feedback();
}

}  // namespace kvd::ui
