/*
 * Carries out what the widgets asked for while the frame was drawn. run_ui_actions walks the list
 * in order and std::visit picks the Runner overload for each action's type, so a later action sees
 * what an earlier one changed. Runner works straight on the App: small changes are written into
 * the rows or window states, while transfers, queues and removals go through App's own methods.
 * Rows are looked up by id when an action runs, because an earlier action may have removed them.
 */
#include "gui/app/ui_actions.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/address.h"
#include "base/files.h"
#include "base/text.h"
#include "gui/app/app.h"
#include "gui/store/web.h"

namespace kvd::ui {
namespace {

using store::ItemStatus;

struct Runner {
  app::App& app;

  void operator()(const act::Start& a) {
    for (auto id : a.ids) {
      // Started by hand, the download leaves its queue.
      if (auto* row = app.find(id)) row->in_queue = false;
      app.start_download(id);
    }
  }
  void operator()(const act::Stop& a) {
    for (auto id : a.ids) app.stop_download(id);
  }
  void operator()(const act::StopAll&) { app.stop_all(); }
  void operator()(const act::Redownload& a) {
    for (auto id : a.ids) {
      // A running job still uses the work files that are deleted below, so it is left alone.
      if (app.running.contains(id)) continue;
      auto* row = app.find(id);
      if (!row) continue;
      // The finished file stays until the new transfer renames over it: a dead
      // link or a 404 must not cost the user their only copy.
      for (auto& failed : app::delete_work_files(row->dest)) app.delete_failures.push_back(std::move(failed));
      row->status = ItemStatus::Stopped;
      row->done = 0;
      app.displayed_progress.erase(id);
      app.dirty = true;
      app.start_download(id);
    }
  }
  void operator()(const act::Remove& a) {
    if (a.ids.empty()) return;
    // With confirmation on, nothing is removed yet; the ids are only put aside in pending_delete.
    if (app.settings.confirm_delete) {
      app.pending_delete = app::PendingDelete{a.ids, false};
      return;
    }
    app.remove_downloads(a.ids, false);
  }
  void operator()(const act::DeleteCompleted&) {
    // The ids are copied out first, because removing rows changes the list being walked.
    std::vector<std::uint64_t> ids;
    for (const auto& row : app.downloads)
      if (row.status == ItemStatus::Done) ids.push_back(row.id);
    app.remove_downloads(ids, false);
  }
  void operator()(const act::OpenFile& a) {
    if (auto* row = app.find(a.id)) app.desktop().open_file(row->dest);
  }
  void operator()(const act::OpenFolder& a) {
    if (auto* row = app.find(a.id)) app.desktop().show_in_folder(row->dest);
  }
  void operator()(const act::CopyUrl& a) {
    if (auto* row = app.find(a.id)) app.desktop().set_clipboard_text(row->url);
  }
  void operator()(const act::AddToQueue& a) {
    for (auto id : a.ids) {
      auto* row = app.find(id);
      if (!row) continue;
      row->in_queue = true;
      row->queue = a.queue;
      // Only stopped and failed rows become Queued; a finished or running one keeps its status and
      // just gets the queue's number.
      if (row->status == ItemStatus::Stopped || row->status == ItemStatus::Error) row->status = ItemStatus::Queued;
    }
    app.dirty = true;
  }
  void operator()(const act::OpenDownloadWindow& a) {
    // An id is listed once, so asking again for the same download adds no second entry.
    if (std::find(app.open_windows.begin(), app.open_windows.end(), a.id) == app.open_windows.end())
      app.open_windows.push_back(a.id);
  }
  void operator()(const act::ToggleSync& a) {
    // A mixed selection is switched on as a whole: on, off, on becomes on for all three. Only when
    // all are on are they switched off. An id without a row counts as off.
    bool all_on = std::all_of(a.ids.begin(), a.ids.end(), [&](std::uint64_t id) {
      const auto* row = app.find(id);
      return row && row->sync;
    });
    for (auto id : a.ids)
      if (auto* row = app.find(id)) row->sync = !all_on;
    app.dirty = true;
  }
  void operator()(const act::Exit&) {
    // The window closes itself when it sees the request after the frame.
    app.exit_requested = true;
  }
  void operator()(const act::AddUrl&) {
    // The clipboard prefills the address only when it holds one.
    app::AddUrlState state;
    if (auto clip = app.desktop().clipboard_text()) {
      std::string text(trim_unicode_space(*clip));
      if (store::is_url(text)) state.text = std::move(text);
    }
    app.add_url = std::move(state);
  }
  void operator()(const act::Relink& a) {
    // The field shows the address as every view does, its password as ***.
    if (auto* row = app.find(a.id)) app.relink = app::RelinkState{address_for_display(row->url), "", a.id};
  }
  void operator()(const act::OpenBulk& a) {
    // A clipboard without text is treated as an empty list.
    if (a.mode == act::BulkMode::List)
      app.bulk = app::open_link_list(app.desktop().clipboard_text().value_or(""));
    else
      app.bulk = app::BulkState::make(a.mode);
  }
  void operator()(const act::ExportList&) { app.export_list(); }
  void operator()(const act::ImportList&) { app.import_list(); }
  void operator()(const act::StartQueue& a) { app.start_queue(a.queue); }
  void operator()(const act::StopQueue& a) { app.stop_queue(a.queue); }
};

}  // namespace

void run_ui_actions(app::App& app, Actions actions) {
  Runner runner{app};
  for (const auto& action : actions) std::visit(runner, action);
}

}  // namespace kvd::ui
