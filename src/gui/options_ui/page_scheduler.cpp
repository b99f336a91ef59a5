/*
 * Draws the page that edits one queue's schedule at a time. The selected id lives in the app and
 * outlasts the frame; scheduler_page turns it into references to either the main queue's settings
 * or a named queue's own, and the same rows then edit whichever record was bound, in place. The
 * selection is settled before those references are taken, so a new choice is what the rows below
 * it edit. Timing edits raise both flags, while the end action and the parallel count raise only
 * `changed`.
 */
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/options_ui/number_field.h"
#include "gui/options_ui/page_parts.h"
#include "gui/options_ui/page_widgets.h"
#include "gui/options_ui/pages.h"
#include "gui/widgets/format.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"
#include "gui/toolkit/outside_text.h"

namespace kvd::ui {
namespace {

using store::EndAction;

// The order here is the order of the combo's entries; the same table gives the closed combo its
// text.
constexpr std::array<std::pair<EndAction, const char*>, 5> kEndActions{{{EndAction::Nothing, "end.nothing"},
                                                                       {EndAction::Exit, "end.exit"},
                                                                       {EndAction::Sleep, "end.sleep"},
                                                                       {EndAction::Hibernate, "end.hibernate"},
                                                                       {EndAction::Shutdown, "end.shutdown"}}};

// A value that is not in the table reads as "end.nothing", so the combo has a text to show for any
// stored value.
const char* end_action_key(EndAction a) {
  for (const auto& [action, key] : kEndActions)
    if (action == a) return key;
  return "end.nothing";
}

// Id 0 stands for the main queue and is put in first, so the list is never empty and its first
// entry is a valid fallback.
std::vector<std::pair<std::uint32_t, std::string>> queue_list(const store::Settings& s) {
  std::vector<std::pair<std::uint32_t, std::string>> list{{0, tr("queue.main")}};
  for (const auto& q : s.queues) list.emplace_back(q.id, q.name);
  return list;
}

void queue_combo(const std::vector<std::pair<std::uint32_t, std::string>>& list, std::uint32_t& chosen) {
  for (const auto& [id, name] : list) {
    // The id keeps two queues with the same name apart for ImGui.
    ImGui::PushID(static_cast<int>(id));
    if (selectable_text(name, id == chosen) && id != chosen) chosen = id;
    ImGui::PopID();
  }
}

void end_action_combo(EndAction& action, bool& changed) {
  for (const auto& [value, key] : kEndActions) {
    // Picking the entry already in force is no edit and leaves `changed` alone.
    if (ImGui::Selectable(tr(key).c_str(), value == action) && value != action) {
      action = value;
      changed = true;
    }
  }
}

// A schedule edit is in force at once: the scheduler reads the live record every
// minute, and the effective limit is worked out again with it.
void schedule_edited(OptionsFlags& flags) {
  flags.changed = true;
  flags.limits_changed = true;
}

void day_labels(store::Weekdays& days, OptionsFlags& flags) {
  bool first = true;
  // Day 0 is drawn last but keeps its own index: its cell edits days[0] and takes its label from
  // "day.0".
  for (int d : {1, 2, 3, 4, 5, 6, 0}) {
    if (!first) ImGui::SameLine();
    first = false;
    bool& day = days[static_cast<std::size_t>(d)];
    const std::string label = tr("day." + std::to_string(d));
    ImGui::PushID(d);
    // Without a size a Selectable takes the rest of the line, and the next day would have no room
    // beside it.
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    // Selectable gets the day by value and only reports the click, so the flip is done here.
    if (ImGui::Selectable(label.c_str(), day, 0, size)) {
      day = !day;
      schedule_edited(flags);
    }
    ImGui::PopID();
  }
}

void schedule_rows(PageContext& c, store::Schedule& s) {
  const Palette& p = c.palette;
  if (setting_row(tr("sch.enable_q"), "", p, [&] { return toggle_switch(p, s.enabled, "##enabled"); }))
    schedule_edited(c.flags);
  // Opened after the switch's own row, which must stay usable to turn the schedule back on.
  ImGui::BeginDisabled(!s.enabled);
  setting_row(tr("sch.start"), "", p, [&] {
    if (time_fields("##start", s.start, 40, 0)) schedule_edited(c.flags);
  });
  setting_row(tr("sch.use_stop"), "", p, [&] {
    if (toggle_switch(p, s.use_stop, "##use_stop")) schedule_edited(c.flags);
    ImGui::SameLine();
    // Disabled blocks nest: the stop time can be edited only with both the schedule and its stop
    // switch on.
    ImGui::BeginDisabled(!s.use_stop);
    if (time_fields("##stop", s.stop, 40, 0)) schedule_edited(c.flags);
    ImGui::EndDisabled();
  });
  setting_row(tr("sch.days"), "", p, [&] { day_labels(s.days, c.flags); });
  ImGui::EndDisabled();
}

}  // namespace

void scheduler_page(PageContext& c) {
  store::Settings& s = c.app.settings;
  const Palette& p = c.palette;
  if (setting_row(tr("sch.wake"), tr("sch.wake.hint"), p, [&] { return toggle_switch(p, s.wake_timer, "##wake"); }))
    schedule_edited(c.flags);
  spaced_separator(6);

  const auto list = queue_list(s);
  std::uint32_t& chosen = c.app.scheduler_queue;
  auto shown = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == chosen; });
  // The chosen queue may have been deleted since the last frame; the page then falls back to the
  // main queue.
  if (shown == list.end()) {
    chosen = 0;
    shown = list.begin();
  }
  setting_row(tr("sch.queue"), "", p, [&] {
    ImGui::SetNextItemWidth(field_width());
    if (begin_combo_text("##zamanlayici_kuyruk", shown->second)) {
      queue_combo(list, chosen);
      ImGui::EndCombo();
    }
  });
  spaced_separator(6);

  store::Queue* queue = nullptr;
  for (auto& q : s.queues)
    if (q.id == chosen && chosen != 0) queue = &q;
  // From here on nothing may add or remove queues while these references are in use, as that could
  // move the records.
  store::Schedule& schedule = queue ? queue->schedule : s.schedule;
  EndAction& end = queue ? queue->end : s.queue_end;
  if (queue) {
    setting_row(tr("opt.parallel"), tr("opt.parallel.hint"), p, [&] {
      if (number_field("##parallel", queue->parallel, 1, 16, 0.25f, std::to_string(queue->parallel)).changed)
        c.flags.changed = true;
    });
  }
  setting_row(tr("end.title"), tr("end.hint"), p, [&] {
    ImGui::SetNextItemWidth(field_width());
    if (ImGui::BeginCombo("##zamanlayici_son", tr(end_action_key(end)).c_str())) {
      end_action_combo(end, c.flags.changed);
      ImGui::EndCombo();
    }
  });
  spaced_separator(6);
  // Ids scoped by queue keep the edit state ImGui holds for one queue's fields from passing to
  // another's.
  ImGui::PushID(static_cast<int>(chosen));
  schedule_rows(c, schedule);
  ImGui::PopID();
}

}  // namespace kvd::ui
