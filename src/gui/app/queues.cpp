// Queues, the scheduler and the wake timer: queue progression every tick, the
// schedules and the wake timer once per local minute.
#include <algorithm>
#include <limits>

#include "gui/app/app.h"
#include "gui/store/settings.h"

namespace kvd::app {

namespace {

using store::EndAction;
using store::ItemStatus;

struct QueueView {
  std::uint32_t id;
  const store::Schedule* schedule;
};

// The main queue first, then the user queues in their order.
std::vector<QueueView> queue_list(const store::Settings& s) {
  std::vector<QueueView> list{{0, &s.schedule}};
  for (const auto& q : s.queues) list.push_back({q.id, &q.schedule});
  return list;
}

// A queue that names no user queue (the main one, or one deleted while it ran)
// takes the main queue's count and action.
std::uint64_t parallel_of(const store::Settings& s, std::uint32_t id) {
  const store::Queue* q = id == 0 ? nullptr : store::find_queue(s.queues, id);
  return std::max<std::uint64_t>(q ? q->parallel : s.parallel, 1);
}

EndAction end_action_of(const store::Settings& s, std::uint32_t id) {
  const store::Queue* q = id == 0 ? nullptr : store::find_queue(s.queues, id);
  return q ? q->end : s.queue_end;
}

bool member_of(const store::Item& row, std::uint32_t queue) { return row.in_queue && row.queue == queue; }

constexpr int WEEK_MINUTES = 7 * 1440;

}  // namespace

std::optional<std::uint64_t> wake_timer_delay(const store::Settings& s, const LocalTime& t) {
  const int now_w = (t.weekday % 7) * 1440 + t.hour * 60 + t.minute;
  std::optional<int> nearest;
  for (const auto& q : queue_list(s)) {
    const store::Schedule& sc = *q.schedule;
    if (!sc.enabled) continue;
    for (int d = 0; d < 7; ++d) {
      if (!sc.days[static_cast<std::size_t>(d)]) continue;
      int delta = (d * 1440 + sc.start[0] * 60 + sc.start[1] - now_w + WEEK_MINUTES) % WEEK_MINUTES;
      if (delta <= 0) delta += WEEK_MINUTES;  // the same start a week later
      if (!nearest || delta < *nearest) nearest = delta;
    }
  }
  if (!nearest) return std::nullopt;
  // About a minute before the start, never sooner than 30 seconds ahead.
  const std::int64_t seconds = std::int64_t{*nearest} * 60 - (t.second + 60);
  return static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 30));
}

void App::start_queue(std::uint32_t id) {
  for (auto& row : downloads)
    if (member_of(row, id) && (row.status == ItemStatus::Stopped || row.status == ItemStatus::Error))
      row.status = ItemStatus::Queued;
  running_queues.insert(id);
  // Only downloads started from now on arm the end action.
  armed_queues.erase(id);
  dirty = true;
}

void App::stop_queue(std::uint32_t id) {
  running_queues.erase(id);
  armed_queues.erase(id);
  std::vector<std::uint64_t> members;
  for (const auto& row : downloads)
    if (member_of(row, id)) members.push_back(row.id);
  for (std::uint64_t member : members) {
    // Members whose start was put off, or that wait for the network, wait for the
    // queue again instead of starting by themselves.
    drop_put_off_start(member);
    end_network_wait(member, ItemStatus::Queued);
    auto job = running.find(member);
    if (job == running.end()) continue;
    job->second.ask_stop(Control::Requeue);
    dirty = true;
  }
}

void App::forget_missing_queues() {
  auto listed = [&](std::uint32_t id) {
    return id == 0 || std::any_of(settings.queues.begin(), settings.queues.end(),
                                  [&](const store::Queue& q) { return q.id == id; });
  };
  std::set<std::uint32_t> gone;
  for (const auto& row : downloads)
    if (!listed(row.queue)) gone.insert(row.queue);
  for (std::uint32_t id : running_queues)
    if (!listed(id)) gone.insert(id);
  for (std::uint32_t id : gone) stop_queue(id);
  for (auto& row : downloads)
    if (gone.contains(row.queue)) {
      row.queue = 0;
      dirty = true;
    }
  if (list_filter.kind == ListFilter::Kind::Queue && !listed(list_filter.value)) list_filter = {ListFilter::Kind::Queue, 0};
  if (!listed(scheduler_queue)) scheduler_queue = 0;
}

void App::progress_queues(double frame_now) {
  const std::vector<std::uint32_t> snapshot(running_queues.begin(), running_queues.end());
  for (std::uint32_t q : snapshot) {
    std::uint64_t active = 0;
    std::vector<std::uint64_t> waiting;
    for (const auto& row : downloads) {
      if (!member_of(row, q)) continue;
      if (running.contains(row.id))
        ++active;
      else if (row.status == ItemStatus::Queued)
        waiting.push_back(row.id);
    }
    if (active == 0 && waiting.empty()) {
      running_queues.erase(q);
      const EndAction action = end_action_of(settings, q);
      // A queue that started nothing has no end action.
      if (armed_queues.erase(q) == 0) continue;
      if (action != EndAction::Nothing && !end_countdown) {
        end_countdown = EndCountdown{frame_now + 60.0, action};
        desktop().show_window();
      }
      continue;
    }
    const std::uint64_t parallel = parallel_of(settings, q);
    if (active >= parallel) continue;
    std::uint64_t slots = parallel - active;
    for (std::uint64_t id : waiting) {
      if (slots == 0) break;
      armed_queues.insert(q);
      // A start the quota refuses stays Queued and is tried again next tick.
      start_download(id);
      --slots;
    }
  }
}

void App::scheduler_minute() {
  const LocalTime t = clock().local();
  const std::pair<int, int> minute{t.hour, t.minute};
  if (last_scheduler_minute == minute) return;
  // No catch-up: a minute without a tick is never evaluated later.
  last_scheduler_minute = minute;
  arm_wake_timer(t);
  launch_auto_grab();
  for (const auto& q : queue_list(settings)) {
    switch (store::schedule_step(*q.schedule, t.weekday, t.hour, t.minute, running_queues.contains(q.id))) {
      case store::ScheduleStep::Start:
        start_queue(q.id);
        break;
      case store::ScheduleStep::Stop:
        stop_queue(q.id);
        break;
      case store::ScheduleStep::None:
        break;
    }
  }
}

void App::arm_wake_timer(const LocalTime& t) {
  std::optional<std::uint64_t> delay = settings.wake_timer ? wake_timer_delay(settings, t) : std::nullopt;
  if (!delay) {
    desktop().set_wake_timer(std::nullopt);
    return;
  }
  const std::uint64_t now = clock().unix_seconds();
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  desktop().set_wake_timer(now > max - *delay ? max : now + *delay);
}

void App::run_end_action(store::EndAction action) {
  // Written before the machine sleeps or goes down: wait for the disk.
  saver_->request(lists_to_save());
  save_settings();
  flush_saves();
  // Failures are ignored: the state is saved and the program simply keeps running.
  switch (action) {
    case EndAction::Nothing:
      break;
    case EndAction::Exit:
      exit_requested = true;
      break;
    case EndAction::Sleep:
      (void)desktop().run_command({"systemctl", "suspend"});
      break;
    case EndAction::Hibernate:
      (void)desktop().run_command({"systemctl", "hibernate"});
      break;
    case EndAction::Shutdown:
      (void)desktop().run_command({"systemctl", "poweroff"});
      break;
  }
}

}  // namespace kvd::app
