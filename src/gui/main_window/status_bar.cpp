/*
 * Builds the bottom row from left to right as text labels, each optional part preceded by its own
 * separator, and places the version last. All of it is worked out anew each frame from the app's
 * state. The quota part measures a rolling window over a log of bytes per minute, and the day and
 * month figures come from totals keyed by date; these sums stop at the largest value instead of
 * wrapping.
 */
#include "gui/main_window/status_bar.h"

#include <imgui.h>

#include <algorithm>
#include <limits>

#include "base/version.h"
#include "gui/i18n/i18n.h"
#include "gui/main_window/menu_bar.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/imcolor.h"
#include "gui/toolkit/tooltip.h"
#include "gui/widgets/format.h"

namespace kvd::ui {
namespace {

// The test is made by subtraction, which cannot wrap, before the sum that could.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void label(const std::string& text, Color colour, float size = 12.0f) {
  ImGui::PushFont(ui_font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, im_u32(colour));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// A label ends its line, so the first SameLine returns to the row and the second keeps the next
// label on it.
void separator() {
  ImGui::SameLine(0, 6);
  ImVec2 at = ImGui::GetCursorScreenPos();
  float h = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 0.5f, at.y), ImVec2(at.x + 0.5f, at.y + h),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy(ImVec2(1, h));
  ImGui::SameLine(0, 6);
}

}  // namespace

QuotaText quota_text(const store::Quota& quota, const store::Settings& settings, std::uint64_t now) {
  // A setting of 0 hours counts as one, giving 60 minutes.
  std::uint64_t window = std::max<std::uint64_t>(settings.quota_hours, 1) * 60;
  std::uint64_t limit = store::quota_limit_bytes(settings.quota_mb);
  // Early minutes would wrap below zero; they use 0, so the whole log counts. The cutoff minute
  // itself is still inside the window.
  std::uint64_t cutoff = now > window ? now - window : 0;
  std::uint64_t used = 0;
  for (const auto& [minute, bytes] : quota.log)
    if (minute >= cutoff) used = add_saturating(used, bytes);
  if (used < limit) return {tr("status.quota") + ": " + format_size(used) + " / " + format_size(limit), false};
  // Stands if no entry's expiry frees the quota, as with a limit of 0.
  std::uint64_t wait = window;
  // Lets the entries expire one by one until the use drops below the limit, which needs the log
  // oldest first. With a limit of 100, a 60-minute window, now = 1000 and entries 950: 80 and 970:
  // 50, dropping the first leaves 50, so the quota frees at 950 + 61 = 1011, in 11 minutes. The
  // extra minute is there because an entry exactly one window old still counts.
  for (const auto& [minute, bytes] : quota.log) {
    if (minute < cutoff) continue;
    // A saturated total can be smaller than its parts, so the subtraction stops at zero.
    used -= std::min(used, bytes);
    if (used < limit) {
      std::uint64_t free_at = minute + window + 1;
      wait = free_at > now ? free_at - now : 0;
      break;
    }
  }
  return {tr_with("status.quota_full", format_eta(static_cast<double>(wait) * 60.0)), true};
}

std::string running_queue_names(const app::App& app) {
  std::string names;
  for (const auto& [id, name] : queue_choices(app.settings)) {
    if (!app.running_queues.contains(id)) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

void status_bar(app::App& app, const Palette& p) {
  double total = 0;
  for (const auto& [id, job] : app.running) total += job.speed;
  label(tr_with_u64("status.active", app.running.size()), p.sub);
  separator();
  label(tr("status.total") + ": " + format_speed(total), p.accent);
  // A limit of 0 stands for none and shows nothing.
  if (app.effective_limit_kbs != 0) {
    separator();
    label(tr("status.limit") + ": " + std::to_string(app.effective_limit_kbs) + " KB/s", p.warn);
  }
  if (app.settings.quota_on) {
    separator();
    QuotaText q = quota_text(app.quota, app.settings, app.clock().unix_seconds() / 60);
    label(q.text, q.full ? p.err : p.sub);
  }
  app::LocalTime now = app.clock().local();
  // Days are keyed as decimal yyyymmdd: 7 March 2024 is 20240307.
  auto today = static_cast<std::uint32_t>(now.year * 10000 + now.month * 100 + now.day);
  if (auto it = app.quota.days.find(today); it != app.quota.days.end() && it->second != 0) {
    separator();
    label(tr_with("status.today", format_size(it->second)), p.sub);
    if (ImGui::IsItemHovered()) {
      // Taking the day off gives a key below the month's first day, 20240300, and every day of
      // that month lies under 20240400. The walk relies on the days being in key order.
      std::uint32_t month = today - static_cast<std::uint32_t>(now.day);
      std::uint64_t sum = 0;
      for (auto d = app.quota.days.lower_bound(month); d != app.quota.days.end() && d->first < month + 100; ++d)
        sum = add_saturating(sum, d->second);
      item_tooltip(tr_with("status.month", format_size(sum)));
    }
  }
  if (!app.running_queues.empty()) {
    separator();
    label(tr("status.queue_running") + ": " + running_queue_names(app), p.ok);
  }
  const std::string version = std::string("v") + VERSION;
  ImFont* small = ui_font(11.5f);
  float w = small->CalcTextSizeA(11.5f, 1e9f, 0, version.c_str()).x;
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - w, ImGui::GetCursorPosX() + 12));
  label(version, p.sub, 11.5f);
}

// The separators use the current font's line height while the labels push their own sizes, so all
// three are compared.
float status_bar_height() {
  return std::max({ImGui::GetTextLineHeight(), ui_font(12.0f)->FontSize, ui_font(11.5f)->FontSize});
}

}  // namespace kvd::ui
