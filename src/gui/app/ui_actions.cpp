#include "gui/app/ui_actions.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "gui/app/app.h"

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
  void operator()(const act::StopAll&) {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, job] : app.running) ids.push_back(id);
    for (auto id : ids) app.stop_download(id);
  }
  void operator()(const act::Redownload& a) {
    for (auto id : a.ids) {
      if (app.running.contains(id)) continue;
      auto* row = app.find(id);
      if (!row) continue;
      // The finished file stays until the new transfer renames over it: a dead
      // link or a 404 must not cost the user their only copy.
      for (const char* suffix : {".part", ".part.kvd"}) {
        auto path = path_with_suffix(row->dest, suffix);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) app.delete_failures.push_back(path.string());
      }
      row->status = ItemStatus::Stopped;
      row->done = 0;
      app.displayed_progress.erase(id);
      app.dirty = true;
      app.start_download(id);
    }
  }
  void operator()(const act::Remove& a) {
    if (a.ids.empty()) return;
    if (app.settings.confirm_delete) {
      app.pending_delete = app::PendingDelete{a.ids, false};
      return;
    }
    app.remove_downloads(a.ids, false);
  }
  void operator()(const act::DeleteCompleted&) {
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
      if (row->status == ItemStatus::Stopped || row->status == ItemStatus::Error) row->status = ItemStatus::Queued;
    }
    app.dirty = true;
  }
  void operator()(const act::OpenDownloadWindow& a) {
    if (std::find(app.open_windows.begin(), app.open_windows.end(), a.id) == app.open_windows.end())
      app.open_windows.push_back(a.id);
  }
  void operator()(const act::ToggleSync& a) {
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
  // The queues, the add, re-link and batch windows and the list files come with
  // their own windows.
  void operator()(const act::StartQueue&) {}
  void operator()(const act::StopQueue&) {}
  void operator()(const act::AddUrl&) {}
  void operator()(const act::Relink&) {}
  void operator()(const act::OpenBulk&) {}
  void operator()(const act::ExportList&) {}
  void operator()(const act::ImportList&) {}
};

}  // namespace

void run_ui_actions(app::App& app, Actions actions) {
  Runner runner{app};
  for (const auto& action : actions) std::visit(runner, action);
}

}  // namespace kvd::ui
