// Control-channel requests, taken from the inbox once a frame.
#include <cmath>
#include <unordered_set>

#include "base/address.h"
#include "gui/app/app.h"
#include "gui/i18n/i18n.h"
#include "gui/store/web.h"
#include "base/text.h"

namespace kvd::app {

namespace {

// These words are the "status" values in the answer to "list", so programs on the control channel
// depend on their spelling.
std::string_view status_name(store::ItemStatus s) {
  switch (s) {
    case store::ItemStatus::Queued: return "queued";
    case store::ItemStatus::Stopped: return "stopped";
    case store::ItemStatus::Downloading: return "downloading";
    case store::ItemStatus::Done: return "done";
    case store::ItemStatus::Error: return "error";
  }
  return "error";
}

Reply ok_reply(json::Value data = {}) { return Reply{true, "", std::move(data)}; }
Reply error_reply(std::string text) { return Reply{false, std::move(text), {}}; }

}  // namespace

// A request with a reply channel comes from a program that waits: it gets one answer and the
// window is left alone. One without a channel is meant for the user, so the window is shown and
// dialogs may open.
void App::handle_inbox() {
  for (auto& item : inbox->inbox->take_all()) {
    const Request& r = item.request;
    if (item.reply) {
      // The lambda turns each early return into the answer, so every path ends in the single send
      // below.
      Reply answer = [&]() -> Reply {
        if (!settings.local_api) return error_reply(tr("api.off"));
        if (r.cmd == "enqueue") {
          if (!store::is_url(r.url)) return error_reply(tr("api.bad_url"));
          std::string name(trim_unicode_space(r.filename));
          if (name.empty()) {
            std::string_view path = std::string_view(r.url).substr(0, r.url.find_first_of("?#"));
            name = std::string(path.substr(path.rfind('/') + 1));
          }
          name = jobs::safe_file_name(name);
          Headers headers;
          if (store::is_url(r.referrer)) headers.emplace_back("Referer", r.referrer);
          // The user's selection is put back whatever add_download does to it, and before the
          // error return, so a request from outside does not move it.
          auto kept = selection;
          auto id = add_download(r.url, destination_folder(r.url, name), name, "", std::nullopt, false, headers, "", {});
          selection = std::move(kept);
          // Id 0 means that no row was added, so there is nothing to start.
          if (id == 0) return error_reply(tr("err.folder_relative"));
          if (store::Item* row = find(id)) {
            // The row is taken out of the queue before the start, as "resume" does, because the
            // request asks for this download itself and not for a place in line.
            row->in_queue = false;
            row->status = store::ItemStatus::Stopped;
          }
          start_download(id);
          json::Value::Object data;
          data.emplace("id", json::Value(id));
          return ok_reply(json::Value(std::move(data)));
        }
        if (r.cmd == "list") {
          json::Value::Array rows;
          rows.reserve(downloads.size());
          for (const auto& d : downloads) {
            std::uint64_t downloaded = d.done;
            double speed = 0;
            if (auto job = running.find(d.id); job != running.end()) {
              // The live counter is fresher than the row, but it is 0 until the job has counted
              // something. The saved amount then stands, so a resumed download does not seem to
              // fall back to nothing.
              if (auto got = job->second.shares.progress->downloaded.load(); got != 0) downloaded = got;
              speed = job->second.speed;
            }
            json::Value::Object o;
            o.emplace("downloaded", json::Value(downloaded));
            o.emplace("error", json::Value(d.error));
            o.emplace("id", json::Value(d.id));
            o.emplace("name", json::Value(d.dest.filename().string()));
            o.emplace("path", json::Value(d.dest.string()));
            o.emplace("size", d.size ? json::Value(*d.size) : json::Value());
            // Casting a NaN, infinite or negative double to an unsigned integer is undefined, so
            // such speeds are reported as 0.
            o.emplace("speed", json::Value(std::isfinite(speed) && speed > 0 ? static_cast<std::uint64_t>(speed)
                                                                             : std::uint64_t{0}));
            o.emplace("status", json::Value(status_name(d.status)));
            o.emplace("url", json::Value(address_for_display(d.url)));
            rows.emplace_back(std::move(o));
          }
          return ok_reply(json::Value(std::move(rows)));
        }
        // From here on the commands act on an existing row, so an unknown id is refused once for
        // all of them.
        store::Item* row = find(r.id);
        if (!row) return error_reply(tr_with_u64("api.no_item", r.id));
        if (r.cmd == "pause") {
          stop_download(r.id);
        } else if (r.cmd == "resume") {
          row->in_queue = false;
          start_download(r.id);
        } else if (r.cmd == "remove") {
          const std::uint64_t ids[] = {r.id};
          remove_downloads(ids, false);
        }
        return ok_reply();
      }();
      item.reply->send(std::move(answer));
      continue;
    }
    desktop().show_window();
    if (r.cmd == "add") {
      if (!store::is_url(r.url)) continue;
      PendingAdd add;
      add.url = r.url;
      if (!r.cookies.empty()) add.headers.emplace_back("Cookie", r.cookies);
      if (store::is_url(r.referrer)) add.headers.emplace_back("Referer", r.referrer);
      if (!r.user_agent.empty()) add.headers.emplace_back("User-Agent", r.user_agent);
      add.name = jobs::safe_file_name(r.filename);
      add.title = r.title;
      add.folder = r.folder;
      // A user agent sent along is what marks the request as coming from a browser.
      add.from_browser = !r.user_agent.empty();
      // Only one info dialog is open at a time; further adds wait in order for
      // handle_pending_adds.
      if (info_dialog) {
        pending_adds.push_back(std::move(add));
        continue;
      }
      open_info_for(add);
    } else if (r.cmd == "bulk") {
      // A fresh window state replaces whatever the batch window showed.
      BulkState state = BulkState::make(BulkMode::Grabber);
      state.show_page_address(r.referrer);
      state.focus_input = false;
      std::unordered_set<std::string> seen;
      std::size_t i = 0;
      // The last line needs no line feed, and empty text makes one empty line that is_url turns
      // away.
      while (i <= r.url.size()) {
        std::size_t j = r.url.find('\n', i);
        if (j == std::string::npos) j = r.url.size();
        std::string_view line = std::string_view(r.url).substr(i, j - i);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string address(trim_unicode_space(line));
        // The set takes its own copy before the address is moved into the row. Invalid lines never
        // enter it, and a repeated address keeps its first place.
        if (store::is_url(address) && seen.insert(address).second) state.rows.push_back({std::move(address), true});
        i = j + 1;
      }
      if (state.rows.empty()) state.error = tr("bulk.no_links");
      bulk = std::move(state);
    } else if (r.cmd == "noclip") {
      toasts.push_back({std::nullopt, tr("kabuk.noclip"), tr("kabuk.noclip.hint"), clock().frame_seconds(), 9, false});
    }
  }
}

// The duplicate check may end without a dialog. The title, folder and browser mark belong to the
// dialog alone, so they are set only once it is there.
void App::open_info_for(const PendingAdd& add) {
  add_url_checking_duplicates(add.url, add.headers, add.name);
  if (!info_dialog) return;
  std::string title(trim_unicode_space(add.title));
  info_dialog->info_title = title.empty() ? "" : jobs::safe_file_name(title);
  info_dialog->info_folder = add.folder;
  info_dialog->from_browser = add.from_browser;
}

// Opens at most one waiting add per call, the oldest first. It is moved out and erased before
// open_info_for runs, so the list is already in order if that call adds to it. When no dialog
// comes of it, the next call takes the next one.
void App::handle_pending_adds() {
  if (info_dialog || pending_adds.empty()) return;
  PendingAdd add = std::move(pending_adds.front());
  pending_adds.erase(pending_adds.begin());
  open_info_for(add);
}

}  // namespace kvd::app
