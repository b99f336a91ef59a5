// What the small windows' buttons do to the core; no screen needed.
#include "base/address.h"
#include "base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/store/web.h"
#include "gui/zip_ui/small_windows.h"

namespace kvd::ui {

void rename_queue(app::App& app, std::uint32_t queue, std::string_view name) {
  const std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return;
  for (auto& q : app.settings.queues)
    if (q.id == queue) q.name = std::string(trimmed);
  app.save_settings();
}

std::optional<std::string> relink_download(app::App& app, std::uint64_t id, std::string_view text) {
  store::Item* row = app.find(id);
  const std::string address = address_from_shown(trim_unicode_space(text), row ? std::string_view(row->url) : "");
  if (!store::is_url(address)) return tr("add.bad_url");
  if (!row) return std::nullopt;
  // What the browser handed over was given for the old site only.
  if (address_origin(address) != address_origin(row->url))
    std::erase_if(row->headers, [](const auto& h) {
      const std::string name = ascii_lower(h.first);
      return name == "cookie" || name == "authorization" || name == "referer";
    });
  row->url = address;
  row->relinked = true;
  row->error.clear();
  row->stamp.clear();
  if (row->status == store::ItemStatus::Error) row->status = store::ItemStatus::Stopped;
  if (auto job = app.running.find(id); job != app.running.end()) {
    // The tick starts it again, under the new address, once it has stopped.
    job->second.ask_stop(app::Control::Restart);
  }
  app.dirty = true;
  // Its next run writes the resume file for the new address: a kill must not take
  // the row back to the old one, which would judge that file another download's.
  app.save_by_next_tick();
  return std::nullopt;
}

}  // namespace kvd::ui
