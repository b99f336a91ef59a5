/*
 * Draws one download's window: a row of tabs, the chosen tab's content and the buttons below. The
 * row passed in is read for display, while edits to the download look its record up again by id,
 * change it and set app.dirty, and do nothing if it is gone. Buttons queue actions for the caller
 * rather than carry them out, except closing, which removes the id from the open windows at once.
 * The tab choice lives in the app by id, and a limit being dragged lives in the toolkit's storage,
 * so both last from frame to frame.
 */
#include "gui/detail_ui/download_window.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdint>

#include "base/address.h"
#include "base/text.h"
#include "gui/detail_ui/status_tab.h"
#include "gui/i18n/i18n.h"
#include "gui/store/downloads.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/look.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"

namespace kvd::ui {
namespace {

using app::DownloadWindowTab;
using store::ItemStatus;

constexpr std::uint64_t kMinLimit = 16, kMaxLimit = 1000000;

void spaced_separator() {
  ImGui::Dummy(ImVec2(0, 1));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 1));
}

// Below the tab's content: the separator and the button row.
float footer_height() {
  // Has to keep in step with spaced_separator and the button row: it counts one frame height, the
  // two one-unit dummies, and the four item gaps around them and the line. The status tab is given
  // this height.
  const ImGuiStyle& style = ImGui::GetStyle();
  return ImGui::GetFrameHeight() + 2 + 4 * style.ItemSpacing.y + 2;
}

void coloured_text(Color colour, float size, const std::string& text) {
  note_text(text);
  ImGui::PushFont(ui_font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, im_u32(colour));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The running job of the id, to restart it under a new limit.
void restart_if_running(app::App& app, std::uint64_t id) {
  auto job = app.running.find(id);
  if (job == app.running.end()) return;
  job->second.ask_stop(app::Control::Restart);
}

// Works on copies and writes to the record only on a switch, at the end of a drag or to correct a
// stored value. A limit of 0 in the row means none; the field then shows the general limit,
// disabled, and that becomes the download's limit when the switch is turned on.
void limit_tab(app::App& app, std::uint64_t id, const store::Item& row, const Palette& p) {
  bool on = row.limit_kbs != 0;
  std::uint64_t value = on ? std::clamp(row.limit_kbs, kMinLimit, kMaxLimit) : app.settings.limit_kbs;
  // While the number is dragged its value lives here, not in the row: the
  // download restarts once, when the drag ends, not on every frame of it.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID held_key = ImGui::GetID("##limit_held");
  const int held = storage->GetInt(held_key, -1);
  if (on && held >= 0) value = static_cast<std::uint64_t>(held);

  const bool switched = setting_row(tr("dw.limit_on"), tr("dw.limit.hint"), p,
                                    [&] { return toggle_switch(p, on, "##limit_on"); });
  bool dragging = false, dropped = false;
  setting_row(tr("opt.limit"), "", p, [&] {
    ImGui::BeginDisabled(!on);
    ImGui::SetNextItemWidth(160);
    ImGui::DragScalar("##limit", ImGuiDataType_U64, &value, 16.0f, &kMinLimit, &kMaxLimit, "%llu KB/s",
                      ImGuiSliderFlags_AlwaysClamp);
    dragging = ImGui::IsItemActive();
    dropped = ImGui::IsItemDeactivatedAfterEdit();
    ImGui::EndDisabled();
  });
  // On the release frame the dragged value was already read above, so clearing it here loses
  // nothing, and the write below gets the final number.
  storage->SetInt(held_key, dragging && on ? static_cast<int>(value) : -1);
  if (dragging) return;

  store::Item* record = app.find(id);
  if (!record) return;
  if (switched || dropped) {
    // The general limit may lie outside the field's range: with 0 there, switching on stores 16.
    record->limit_kbs = on ? std::clamp(value, kMinLimit, kMaxLimit) : 0;
    app.dirty = true;
    restart_if_running(app, id);
  } else if (on && value != record->limit_kbs) {
    // A stored value outside the field's range, brought into it.
    record->limit_kbs = value;
    // No restart for this: a stored 5 becomes 16 in the record and a running job is left as it is.
    app.dirty = true;
  }
}

void checksum_field(app::App& app, std::uint64_t id, const store::Item& row, bool editable, const Palette& p) {
  std::string text = row.sha256;
  ImGui::BeginDisabled(!editable);
  // 300 wide where the window has the room; a narrower window keeps it in view.
  ImGui::SetNextItemWidth(std::min(300.0f, ImGui::GetContentRegionAvail().x));
  if (ImGui::InputTextWithHint("##sha256", tr("add.sha.optional").c_str(), &text))
    if (store::Item* record = app.find(id)) {
      // Stored at each edit, valid or not; the warning below tells the user, and blank text counts
      // as no checksum.
      record->sha256 = std::string(trim_unicode_space(text));
      app.dirty = true;
    }
  ImGui::EndDisabled();
  if (row.status == ItemStatus::Done && row.verified) {
    coloured_text(p.ok, ImGui::GetFontSize(), "\xE2\x9C\x94 " + tr("dw.sha_ok"));
  } else if (!trim_unicode_space(text).empty() && !app::normalize_sha256(text)) {
    coloured_text(p.warn, ImGui::GetFontSize(), tr("add.sha.bad"));
  }
}

// The first switch belongs to this download and is kept in its record; the second is a setting of
// the whole program and is saved at once. The checksum can be changed only while the download is
// neither running nor done.
void completion_tab(app::App& app, std::uint64_t id, const store::Item& row, bool running, const Palette& p) {
  bool open_when_done = row.open_when_done;
  if (setting_row(tr("dw.open_when_done"), "", p, [&] { return toggle_switch(p, open_when_done, "##open_done"); }))
    if (store::Item* record = app.find(id)) {
      record->open_when_done = open_when_done;
      app.dirty = true;
    }
  bool open_folder = app.settings.open_folder_done;
  if (setting_row(tr("opt.open_folder_done"), "", p, [&] { return toggle_switch(p, open_folder, "##open_folder"); })) {
    app.settings.open_folder_done = open_folder;
    app.save_settings();
  }
  const bool editable = row.status != ItemStatus::Done && !running;
  setting_row("SHA-256", tr("add.sha.hint"), p, [&] { checksum_field(app, id, row, editable, p); });
}

// Shown without their passwords, as every address is.
std::string joined_mirrors(const store::Item& row) {
  std::string text;
  for (const auto& m : row.mirrors) {
    if (!text.empty()) text += '\n';
    text += address_for_display(m);
  }
  return text;
}

// A line left as it was shown stands for the stored address, password and all.
std::vector<std::string> edited_mirrors(const std::vector<std::string>& before, std::string_view text) {
  // Each line is tried against the old mirrors until one turns it into a different address; a line
  // that none of them changes is kept as split_mirrors gave it.
  std::vector<std::string> after = store::split_mirrors(text);
  for (std::string& m : after)
    for (const std::string& old : before)
      if (std::string meant = address_from_shown(m, old); meant != m) {
        m = std::move(meant);
        break;
      }
  return after;
}

void mirrors_tab(app::App& app, std::uint64_t id, const store::Item& row, bool running, const Palette& p) {
  coloured_text(p.sub, 12.5f, tr("add.mirrors.hint"));
  ImGui::Dummy(ImVec2(0, 4));
  const bool editable = !running && row.status != ItemStatus::Done;
  // While the field has the focus the toolkit keeps the text as typed (blank
  // lines, half an address) and ignores this one; after, it shows the stored list.
  std::string text = joined_mirrors(row);
  ImGui::BeginDisabled(!editable);
  const ImVec2 size(-1, ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2);
  if (ImGui::InputTextMultiline("##mirrors", &text, size))
    if (store::Item* record = app.find(id)) {
      record->mirrors = edited_mirrors(record->mirrors, text);
      app.dirty = true;
    }
  // The multi-line field has no hint of its own, so one is painted over it where the text would
  // begin, and left out while the field is active.
  if (text.empty() && !ImGui::IsItemActive()) {
    const ImVec2 min = ImGui::GetItemRectMin(), pad = ImGui::GetStyle().FramePadding;
    const ImVec2 at(min.x + pad.x, min.y + pad.y);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                        tr("add.mirrors.optional").c_str());
  }
  ImGui::EndDisabled();
  auto job = app.running.find(id);
  if (job == app.running.end()) return;
  const Progress& progress = *job->second.shares.progress;
  const std::uint64_t sources = progress.mirrors.load(std::memory_order_relaxed);
  if (sources == 0) return;
  const std::uint64_t failed = progress.failed_mirrors.load(std::memory_order_relaxed);
  // The two counters are read one after the other while the job runs, so the failed count may be
  // ahead; unsigned 2 - 3 would wrap to a huge number, and this gives 0.
  const std::uint64_t healthy = sources > failed ? sources - failed : 0;
  ImGui::Dummy(ImVec2(0, 4));
  // The total adds 1 for the download's own address: with two mirrors, and one of three sources
  // failed, it reads 2 / 3.
  ImGui::TextUnformatted(
      tr_with("dw.mirrors_used", std::to_string(healthy) + " / " + std::to_string(row.mirrors.size() + 1)).c_str());
}

}  // namespace

void download_window_tabs(DownloadWindowTab& tab) {
  static constexpr std::pair<DownloadWindowTab, const char*> kTabs[] = {
      {DownloadWindowTab::Status, "dw.tab.status"},
      {DownloadWindowTab::Limit, "dw.tab.limit"},
      {DownloadWindowTab::OnCompletion, "dw.tab.done"},
      {DownloadWindowTab::Mirrors, "dw.tab.mirrors"}};
  bool first = true;
  for (const auto& [which, key] : kTabs) {
    if (!first) ImGui::SameLine();
    first = false;
    const std::string label = tr(key);
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    ImGui::PushID(static_cast<int>(which));
    if (ImGui::Selectable(label.c_str(), tab == which, 0, size)) tab = which;
    ImGui::PopID();
  }
}

void download_window_buttons(bool running, Actions& actions, std::uint64_t id, const store::Item& row,
                             std::vector<std::uint64_t>& open_windows) {
  const bool done = row.status == ItemStatus::Done;
  if (running) {
    if (ImGui::Button(("\xE2\x8F\xB8  " + tr("act.pause")).c_str())) actions.push_back(act::Stop{{id}});
    ImGui::SameLine();
  } else if (!done) {
    if (ImGui::Button(("\xE2\x96\xB6  " + tr("act.resume")).c_str())) actions.push_back(act::Start{{id}});
    ImGui::SameLine();
  }
  if (done) {
    if (ImGui::Button(tr("act.open").c_str())) actions.push_back(act::OpenFile{id});
    ImGui::SameLine();
  }
  if (ImGui::Button(tr("act.open_folder").c_str())) actions.push_back(act::OpenFolder{id});
  const std::string close = tr("act.close");
  const float width = ImGui::CalcTextSize(close.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SameLine();
  // Puts Close at the right edge: from 200 with 300 free and a width of 60 it lands at 440. With
  // only 40 free the sum is 180, and the max below keeps it at 200, clear of the buttons before
  // it.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right));
  // Shortens the caller's list during drawing, so a loop over that list must not rely on iterators
  // into it afterwards.
  if (ImGui::Button(close.c_str())) std::erase(open_windows, id);
}

void download_window(app::App& app, std::uint64_t id, const store::Item& row, float elapsed, double t,
                     Actions& actions) {
  const Palette& p = current_look().palette;
  ImGui::PushID("download-window");
  // PushID takes an int, so the 64-bit id goes in as two halves; with the low half alone, ids that
  // differ only in the high one would share widget state.
  ImGui::PushID(static_cast<int>(id));
  ImGui::PushID(static_cast<int>(id >> 32));
  auto entry = app.selected_window_tab.try_emplace(id, DownloadWindowTab::Status).first;
  download_window_tabs(entry->second);
  // Read after the tab row is drawn, so a click shows its tab in the same frame.
  const DownloadWindowTab tab = entry->second;
  spaced_separator();
  const bool running = app.running.contains(id);
  switch (tab) {
    case DownloadWindowTab::Status: download_status_tab(app, id, row, elapsed, t, footer_height()); break;
    case DownloadWindowTab::Limit: limit_tab(app, id, row, p); break;
    case DownloadWindowTab::OnCompletion: completion_tab(app, id, row, running, p); break;
    case DownloadWindowTab::Mirrors: mirrors_tab(app, id, row, running, p); break;
  }
  spaced_separator();
  download_window_buttons(running, actions, id, row, app.open_windows);
  ImGui::PopID();
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace kvd::ui
