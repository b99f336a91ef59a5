// The background tick: once a frame, on the user-interface thread, paced by clocks.
#include <tuple>

#include "base/text.h"
#include "gui/app/app.h"
#include "gui/crash/error_log.h"
#include "gui/i18n/i18n.h"
#include "gui/store/data_file.h"
#include "gui/store/quota.h"

namespace kvd::app {

namespace {

constexpr std::size_t SPEED_HISTORY = 240;

std::string name_of(const store::Item& row) { return row.dest.filename().string(); }

// Rounds down, and a result too large for 64 bits becomes UINT64_MAX. `c` must not be zero; the
// caller passes at least 1.
std::uint64_t mul_div_capped(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  __extension__ using u128 = unsigned __int128;  // the product of two sizes needs 128 bits
  u128 v = static_cast<u128>(a) * b / c;
  return v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

}  // namespace

// The order matters: finished jobs are collected early but handled only after
// copy_progress_into_rows, because handle_finished removes the job whose last counts the row still
// needs. Saving comes near the end so that it picks up what the earlier steps changed in this
// frame.
void App::tick() {
  start_key_waiters();
  reseal_old_files();
  apply_vpn_list();
  jobs_running->store(!running.empty());
  const auto now = clock().monotonic();
  const double frame_now = clock().frame_seconds();

  std::vector<std::tuple<JobResult, std::uint64_t, Control>> finished;
  sample_and_reap(finished, now);
  account_bytes();
  apply_quota();
  take_sync_results();
  start_sync_checks();

  const std::uint64_t unix_now = clock().unix_seconds();
  // Whole-number division cuts time into 15-second slots, and the pass runs when the slot changes:
  // a last pass at second 44 (slot 2) is followed by one at 45 (slot 3).
  if (unix_now / 15 != last_net_pass / 15) {
    last_net_pass = unix_now;
    net_wait_pass();
    if (limit_from_rules() != effective_limit_kbs) apply_limit_schedule();
  }
  copy_progress_into_rows();
  for (auto& [result, id, control] : finished) handle_finished(result, id, control, frame_now);
  after_download_notices(frame_now);
  watch_clipboard();
  poll_pending_removals();
  take_deletions();
  progress_queues(frame_now);
  scheduler_minute();
  collect_auto_grab(frame_now);
  take_named_batches();

  bool want_awake = !running.empty() && settings.prevent_sleep;
  if (want_awake != keep_awake) {
    keep_awake = want_awake;
    desktop().keep_awake(want_awake);
  }
  save_if_due(now);
  cards_and_expiry(frame_now);
}

// Results are gathered in `finished` rather than handled here, since handle_finished erases from
// `running` and would break this loop. The job stays in the map until then.
void App::sample_and_reap(std::vector<std::tuple<JobResult, std::uint64_t, Control>>& finished,
                          std::chrono::steady_clock::time_point now) {
  for (auto& [id, job] : running) {
    const std::uint64_t got = job.shares.progress->downloaded.load();
    bool sample = true;
    // While the last count is zero the sample is simply renewed, so the wait before the first byte
    // does not drag down the first speed.
    if (job.last_sample && job.last_sample->second != 0) {
      double dt = std::chrono::duration<double>(now - job.last_sample->first).count();
      // The old sample is kept, so the gap grows over the next frames until it is long enough to
      // measure.
      if (dt < 0.5) {
        sample = false;
      } else {
        // A counter that went back, say from 500 to 100, gives speed 0; the unsigned subtraction
        // would otherwise wrap to a huge number.
        double speed = got >= job.last_sample->second ? static_cast<double>(got - job.last_sample->second) / dt : 0;
        // The first speed is taken as it is and later ones are smoothed: after 1000, a measured
        // 2000 gives 0.35 * 2000 + 0.65 * 1000 = 1350. The history keeps the unsmoothed values.
        job.speed = job.speed_history.empty() ? speed : 0.35 * speed + 0.65 * job.speed;
        job.speed_history.push_back(static_cast<float>(speed));
        if (job.speed_history.size() > SPEED_HISTORY) job.speed_history.pop_front();
      }
    }
    if (sample) job.last_sample = {now, got};
    if (auto r = jobs::take_job_result(*job.shares.result)) finished.emplace_back(std::move(*r), id, job.control);
  }
}

void App::account_bytes() {
  const std::uint64_t unix_now = clock().unix_seconds();
  const std::uint64_t minute = unix_now / 60;
  const LocalTime t = clock().local();
  // Packs the local date into one number that grows with the calendar: year 2000, month 3, day 7
  // becomes 20000307.
  const auto day = static_cast<std::uint32_t>(t.year * 10000 + t.month * 100 + t.day);
  std::vector<store::RunningCount> counts;
  counts.reserve(running.size());
  for (const auto& [id, job] : running) counts.push_back({id, job.shares.progress->sampled_bytes.load()});
  quota.count_bytes(counts, minute, day);
  quota.prune(minute, settings.quota_hours);
}

// Once the quota is used up, running jobs are asked to stop as Requeue, which handle_finished
// turns into Queued rows. Ids outside a queue are remembered in held_ids and started again when
// there is room or the quota is switched off.
void App::apply_quota() {
  if (!settings.quota_on) {
    if (quota.held_ids.empty()) return;
    // Only rows still waiting come back; one the user stopped meanwhile stays stopped.
    auto parked = std::exchange(quota.held_ids, {});
    for (auto id : parked)
      if (const store::Item* row = find(id); row && row->status == store::ItemStatus::Queued) start_download(id);
    return;
  }
  const std::uint64_t minute = clock().unix_seconds() / 60;
  if (quota.used(minute, settings.quota_hours, store::quota_limit_bytes(settings.quota_mb))) {
    for (auto& [id, job] : running) {
      dirty = true;
      // One the user stops meanwhile stays stopped, and is not brought back.
      if (!job.ask_stop(Control::Requeue)) continue;
      if (const store::Item* row = find(id); row && !row->in_queue) quota.held_ids.insert(id);
    }
  } else if (!quota.held_ids.empty()) {
    auto parked = std::exchange(quota.held_ids, {});
    for (auto id : parked)
      if (const store::Item* row = find(id); row && row->status == store::ItemStatus::Queued) start_download(id);
  }
}

void App::copy_progress_into_rows() {
  for (auto& [id, job] : running) {
    const Progress& p = *job.shares.progress;
    std::uint64_t downloaded = p.downloaded.load();
    std::uint64_t total_now = p.total.load();
    auto probe = job.shares.probe->copy();
    // A total of 0 means not known yet. The probe's size then stands in, and without either the
    // row keeps the size it had.
    std::optional<std::uint64_t> total;
    if (total_now != 0)
      total = total_now;
    else if (probe && probe->size)
      total = probe->size;
    // 2 means no probe answer yet, 1 resumable, 0 not. HLS that is not live and DASH count as
    // resumable without the server's flag; a plain file needs both the flag and a known size.
    std::uint8_t resumable = 2;
    if (probe) resumable = ((probe->is_hls && !probe->live) || probe->is_dash || (probe->resumable && probe->size)) ? 1 : 0;
    auto new_dest = job.shares.name->take();
    store::Item* row = find(id);
    if (!row) continue;
    if (new_dest) {
      row->dest = *new_dest;
      dirty = true;
      save_by_next_tick();  // the work files are under the new name
    }
    if (!row->zip_entry) {
      // Until bytes or a probe arrive the row keeps its earlier count, so a job just started does
      // not reset it to 0.
      if (downloaded != 0 || resumable != 2) row->done = downloaded;
      if (total) row->size = total;
      if (resumable != 2) row->resumable = resumable == 1;
    } else {
      const store::Entry& e = *row->zip_entry;
      // The bytes arrive compressed and are scaled to the unpacked size: with comp_size 400 and
      // size 1000, 100 bytes give 250. The 1 prevents a division by zero, and the outer min keeps
      // the count within the entry's size.
      row->done = std::min(mul_div_capped(downloaded, e.size, std::max<std::uint64_t>(e.comp_size, 1)), e.size);
    }
  }
}

void App::handle_finished(const JobResult& reaped, std::uint64_t id, Control control, double frame_now) {
  auto it = running.find(id);
  if (it == running.end()) return;
  RunningJob job = std::move(it->second);
  // The job leaves `running` before the result is judged, so the Restart case below starts an id
  // no longer listed there. The reservation is released even when the row is gone.
  running.erase(it);
  reservations_->release(id);
  JobResult result = reaped;
  // A failure reported by a job that was told to stop is treated as a plain stop, so it leaves no
  // error, log entry or notice.
  if ((result.code == ResultCode::Failed || result.code == ResultCode::NetworkWait) && job.shares.progress->stopped())
    result = {ResultCode::Stopped, ""};
  auto probe = job.shares.probe->copy();
  std::optional<std::string> stamp;
  if (probe) stamp = server_stamp(*probe);
  auto file_hash = job.shares.progress->file_hash_copy();
  store::Item* row = find(id);
  if (!row) return;
  const std::string name = name_of(*row);
  dirty = true;
  switch (result.code) {
    case ResultCode::Stopped:
      row->status = control == Control::Requeue ? store::ItemStatus::Queued : store::ItemStatus::Stopped;
      if (control == Control::Restart) start_download(id);
      break;
    case ResultCode::Failed:
      save_by_next_tick();
      row->status = store::ItemStatus::Error;
      row->error = result.message;
      crash::log_download_error(data_folder(), row->url, result.message, clock().unix_seconds());
      if (settings.sound_fail) desktop().play_sound(Sound::Failed);
      toasts.push_back({id, tr("toast.failed"), name + ": " + result.message, frame_now, 9, false});
      if (settings.hook_on_fail)
        send_notification(result.message, {row->dest, row->url, 0}, tr_with_display("hook.msg_failed", name));
      break;
    case ResultCode::NetworkWait: {
      save_by_next_tick();
      row->status = store::ItemStatus::Error;
      row->error = tr_with("net.waiting", result.message);
      const std::uint64_t now = clock().unix_seconds();
      auto wait = std::find_if(net_waits.begin(), net_waits.end(), [&](const NetWaitEntry& w) { return w.id == id; });
      // A repeated loss only moves the next try and updates the message. `since` stays, so the
      // hour in net_wait_pass counts from the first loss, and the log entry and toast are not
      // repeated.
      if (wait != net_waits.end()) {
        wait->retry_at = now + 30;
        wait->error = result.message;
        break;
      }
      crash::log_download_error(data_folder(), row->url, result.message, now);
      net_waits.push_back({result.message, id, now, now + 30});
      toasts.push_back({id, tr("net.lost"), tr_with_display("net.lost_body", name), frame_now, 9, false});
      break;
    }
    case ResultCode::Done: {
      // Else a kill would bring the row back unfinished beside its whole file.
      save_by_next_tick();
      row->status = store::ItemStatus::Done;
      row->stamp = stamp.value_or("");
      row->content_sha = file_hash.value_or("");
      // The checksum the engine checked, read the same way: a pasted one may carry blanks.
      row->verified = normalize_sha256(row->sha256).has_value();
      row->relinked = false;
      row->last_sync = clock().unix_seconds();
      std::error_code ec;
      // The size on disk wins over the recorded one. If it cannot be read, the recorded size
      // serves as `done` and the hook gets 0, since file_size returns the largest value on error.
      auto size = std::filesystem::file_size(row->dest, ec);
      if (!ec) {
        row->size = size;
        row->done = size;
      } else if (row->size) {
        row->done = *row->size;
      }
      row->in_queue = false;
      if (settings.sound_done) desktop().play_sound(Sound::Finished);
      start_after_download(*row);
      if (settings.notify_done) {
        if (!desktop().window_visible()) desktop().notify(tr("toast.done"), name);
        toasts.push_back({id, tr("toast.done"), name, frame_now, static_cast<double>(settings.done_close_secs), true});
      }
      if (row->open_when_done) desktop().open_file(row->dest);
      if (settings.open_folder_done) desktop().show_in_folder(row->dest);
      // Looks for the same content at another path and tells of the first finished row whose file
      // still exists. Without a hash nothing is compared.
      if (!row->content_sha.empty()) {
        const std::string key = jobs::path_key(row->dest);
        for (const auto& other : downloads) {
          if (other.id == id || other.status != store::ItemStatus::Done || other.size != row->size ||
              other.content_sha != row->content_sha || jobs::path_key(other.dest) == key)
            continue;
          std::error_code exists;
          if (!std::filesystem::exists(other.dest, exists)) continue;
          toasts.push_back({other.id, tr("dup.content"), tr_with_display("dup.content_of", name_of(other)),
                            frame_now, 12, false});
          break;
        }
      }
      const HookContext hook{row->dest, row->url, ec ? 0 : size};
      run_completion_command(hook, id, frame_now);
      send_notification(std::nullopt, hook, tr_with_display("hook.msg_done", name));
      break;
    }
  }
}

void App::net_wait_pass() {
  if (net_waits.empty()) return;
  // An entry lasts only while its download runs or its row shows Error; one that was stopped,
  // finished or removed drops out here.
  std::erase_if(net_waits, [&](const NetWaitEntry& w) {
    const store::Item* row = find(w.id);
    return !running.contains(w.id) && !(row && row->status == store::ItemStatus::Error);
  });
  const std::uint64_t now = clock().unix_seconds();
  std::vector<NetWaitEntry> staying;
  for (auto& w : net_waits) {
    // A clock set back behind `since` counts as no time passed. A running retry is kept even past
    // the hour and judged in a later pass.
    if (running.contains(w.id) || (now > w.since ? now - w.since : 0) < 3600) {
      staying.push_back(std::move(w));
      continue;
    }
    if (store::Item* row = find(w.id)) {
      row->error = w.error;
      dirty = true;
      if (settings.sound_fail) desktop().play_sound(Sound::Failed);
      // With lifetime 0 this card is not timed out by cards_and_expiry.
      toasts.push_back({w.id, tr("toast.failed"), name_of(*row) + ": " + w.error, 0, 0, false});
      if (settings.hook_on_fail)
        send_notification(w.error, {row->dest, row->url, 0}, tr_with_display("hook.msg_failed", name_of(*row)));
    }
  }
  net_waits = std::move(staying);
  std::vector<std::uint64_t> due;
  // Ids are gathered first, so start_download runs outside the loop over net_waits. Moving
  // retry_at ahead before the start keeps the next pass from trying the same id again at once.
  for (auto& w : net_waits)
    if (now >= w.retry_at && !running.contains(w.id)) {
      w.retry_at = now + 30;
      due.push_back(w.id);
    }
  for (auto id : due) start_download(id);
}

// Lifts the two-second wait in save_if_due and asks for a frame, since the save is made from a
// tick.
void App::save_by_next_tick() {
  save_at_once = true;
  desktop().repaint();
}

void App::save_if_due(std::chrono::steady_clock::time_point now) {
  if (auto worked = saver_->take_outcome(); worked && !*worked) dirty = true;  // try again at the next chance
  if (!save_at_once) {
    // Running jobs move their counts without setting `dirty`, so they alone are reason enough to
    // save.
    if (!dirty && running.empty()) return;
    auto since = clock().monotonic() - last_save;
    float seconds = since.count() < 0 ? 0.0f : static_cast<float>(std::chrono::duration<double>(since).count());
    if (!(seconds > 2.0f)) return;
  }
  SaveRequest lists = lists_to_save();
  lists.then_delete = std::exchange(deletes_to_hand, {});
  saver_->request(std::move(lists));
  // The flags are cleared when the save is handed over, not when it is done; if it fails,
  // take_outcome leads to `dirty` being set again in a later tick.
  dirty = false;
  save_at_once = false;
  last_save = now;
}

void App::cards_and_expiry(double frame_now) {
  if (!delete_failures.empty()) {
    std::string detail;
    for (const auto& p : std::exchange(delete_failures, {})) detail += (detail.empty() ? "" : "\n") + p;
    toasts.push_back({std::nullopt, tr("err.delete"), detail, frame_now, 12, false});
  }
  for (const auto& kept : store::take_rejected_to_tell()) {
    std::string text = kept.dropped_rows == 0 ? tr("data.rejected") : tr_with_u64("data.rows_rejected", kept.dropped_rows);
    toasts.push_back({std::nullopt, std::move(text), utf8_lossy(kept.path.native()), frame_now, 0, false});
  }
  while (auto error = store::take_save_error())
    toasts.push_back({std::nullopt, tr("err.save"), *error, frame_now, 12, false});
  // Lifetime 0 never expires. Other cards go 0.4 seconds after their time: created at 10 with
  // lifetime 9, a card is removed at 19.4.
  std::erase_if(toasts, [&](const Toast& t) { return t.lifetime != 0 && !(frame_now - t.created < t.lifetime + 0.4); });
}

}  // namespace kvd::app
