// The proxy server list in the core: read at start-up, refreshed from its address
// on a thread of its own, and the result taken in the frame after it arrives.
#include "base/text.h"
#include "gui/app/app.h"
#include "gui/i18n/i18n.h"

namespace kvd::app {

namespace {

std::string count_text(std::string_view key, const vpn::List& list) {
  return list.servers.empty() ? tr("vpn.empty") : tr_with_u64(key, list.servers.size());
}

}  // namespace

void App::start_vpn_list() {
  vpn::LoadedList loaded = vpn::load_vpn_list(data_folder());
  vpn_list = std::move(loaded.list);
  if (loaded.error) vpn_status = VpnStatus{false, std::move(*loaded.error)};
  if (settings.vpn_auto_update && !trim_unicode_space(settings.vpn_url).empty()) refresh_vpn_list(true);
}

void App::refresh_vpn_list(bool startup) {
  // A second press while the user's own fetch runs is ignored; a start-up fetch is not.
  if (vpn_refresh && vpn_refresh->manual) return;
  std::string address(trim_unicode_space(settings.vpn_url));
  auto slot = std::make_shared<vpn::RefreshSlot>();
  vpn::RefreshJob job{address, service_config(address), startup, data_folder(), slot, repaint_from_thread()};
  if (!env_.start_thread([job = std::move(job)]() mutable { vpn::vpn_refresh_thread(std::move(job)); })) return;
  vpn_refresh = VpnRefresh{std::move(slot), !startup};
}

void App::reload_vpn_list(bool report) {
  if (vpn_reload) {
    vpn_reload->report = vpn_reload->report || report;
    return;
  }
  auto slot = std::make_shared<jobs::Slot<vpn::LoadedList>>();
  if (!env_.start_thread([slot, folder = data_folder(), repaint = repaint_from_thread()] {
        slot->put(vpn::load_vpn_list(folder));
        repaint();
      }))
    return;
  vpn_reload = VpnReload{std::move(slot), report};
}

void App::apply_vpn_list() {
  if (vpn_refresh) {
    if (auto result = vpn_refresh->slot->take()) {
      const bool manual = vpn_refresh->manual;
      vpn_refresh.reset();
      if (!*result) {
        // A start-up refresh that fails says nothing: the old list stays.
        if (manual) vpn_status = VpnStatus{false, std::move(result->error())};
      } else {
        vpn_status = VpnStatus{true, count_text("vpn.updated", **result)};
        vpn_list = std::move(**result);
        server_tests.clear();
      }
    }
  }
  if (vpn_reload) {
    if (auto loaded = vpn_reload->slot->take()) {
      const bool report = vpn_reload->report;
      vpn_reload.reset();
      vpn_list = std::move(loaded->list);
      if (loaded->error)
        vpn_status = VpnStatus{false, std::move(*loaded->error)};
      else if (report)
        vpn_status = VpnStatus{true, count_text("vpn.loaded", vpn_list)};
      else
        vpn_status.reset();
    }
  }
}

}  // namespace kvd::app
