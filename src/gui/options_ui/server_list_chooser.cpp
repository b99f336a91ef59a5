/*
 * Draws the proxy page's server rows and carries a picked server from the list into the settings.
 * A pick in server_list_rows starts a test on a detached thread, set up from a copy of the
 * settings. The outcome waits in app.proxy_test, behind its mutex, until take_server_test moves it
 * into app.server_tests and app.vpn_status in a later frame. Only a test that worked reaches
 * apply_vpn_server with the live settings. The manual entry runs no test and just works the list
 * mark out again from the address.
 */
#include "gui/options_ui/server_list_chooser.h"

#include <imgui.h>

#include <algorithm>
#include <thread>

#include "base/text.h"
#include "gui/dialogs/dialog_frame.h"
#include "gui/i18n/i18n.h"
#include "gui/options_ui/page_text.h"
#include "gui/options_ui/page_widgets.h"
#include "gui/options_ui/proxy_test.h"
#include "gui/toolkit/flow.h"
#include "gui/toolkit/imcolor.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"
#include "gui/toolkit/outside_text.h"
#include "gui/toolkit/tooltip.h"

namespace kvd::ui {

namespace {

// What was clicked in the open combo in this frame; both members keep their defaults when nothing
// was. The server is a copy, so it can be acted on once the combo is closed.
struct Pick {
  bool by_hand = false;
  std::optional<vpn::Server> server;
};

// Wrapped to the page: a status or a tip can be longer than the page is wide.
void small_text(Color color, const std::string& text) { page_text(text, kDialogSmallText, color); }

// Sets `failing` on every path, so the caller can choose the colour before it draws. An untested
// server gets the bare label; one that worked in 84 ms gets the tick, the label and "84 ms".
std::string entry_text(const vpn::Server& server, const std::map<std::string, vpn::ServerTestOutcome>& tests,
                       bool& failing) {
  std::string base = server_base_text(server);
  failing = false;
  auto it = tests.find(server.name);
  if (it == tests.end()) return base;
  if (it->second.works) return "✔ " + base + "  ·  " + std::to_string(it->second.ms) + " ms";
  failing = true;
  return "✖ " + base;
}

void vpn_server_combo(const std::vector<vpn::Server>& servers,
                      const std::map<std::string, vpn::ServerTestOutcome>& tests, const std::string& chosen, Pick& pick,
                      Color err) {
  if (ImGui::Selectable(tr("vpn.manual").c_str(), chosen.empty())) pick.by_hand = true;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const vpn::Server& server = servers[i];
    bool failing = false;
    const std::string text = entry_text(server, tests, failing);
    if (failing) ImGui::PushStyleColor(ImGuiCol_Text, im_u32(err));
    // The index is the ID, so two servers with the same label stay separate items.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = selectable_text(text, server.name == chosen);
    ImGui::PopID();
    if (failing) ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
      std::string tip = server.type + " " + server.host + ":" + std::to_string(server.port);
      if (server.is_public) tip += "\n" + tr("vpn.public_tip");
      if (!server.note.empty()) tip += "\n" + server.note;
      item_tooltip(tip);
    }
    if (clicked) pick.server = server;
  }
}

}  // namespace

void apply_vpn_server(store::Settings& s, const vpn::Server& server) {
  s.vpn_server = server.name;
  s.proxy_public = server.is_public;
  s.proxy_mode = store::ProxyMode::Manual;
  // "socks5" sets proxy_socks alone, "socks4" sets both flags, and "http" sets neither.
  s.proxy_socks = server.type.size() > 4 && server.type.starts_with("socks");
  s.proxy_socks4 = server.type == "socks4";
  s.proxy_host = server.host;
  s.proxy_port = server.port;
  // A server that lists no sites leaves proxy_sites as it was; sites "a" and "b" become "a b".
  if (!server.sites.empty()) {
    std::string joined;
    for (const auto& site : server.sites) joined += (joined.empty() ? "" : " ") + site;
    s.proxy_sites = joined;
  }
}

void mark_list_server(store::Settings& s, const std::vector<vpn::Server>& servers) {
  // Case and outer spaces in the typed host do not matter: " Proxy1 " matches a listed "proxy1"
  // when the ports are equal too. The first match wins if several servers share an address.
  const std::string host = ascii_lower(trim_unicode_space(s.proxy_host));
  for (const auto& server : servers)
    if (server.port == s.proxy_port && ascii_lower(server.host) == host) {
      s.vpn_server = server.name;
      s.proxy_public = server.is_public;
      return;
    }
  // Both parts of the mark go together, so a public flag never outlives the server name it came
  // with.
  s.vpn_server.clear();
  s.proxy_public = false;
}

std::string server_base_text(const vpn::Server& server) {
  return server.country.empty() ? server.name : "[" + server.country + "] " + server.name;
}

void start_server_test(app::App& app, const vpn::Server& server) {
  // The server is applied to a copy, so a test that fails has nothing to undo in the live
  // settings.
  store::Settings trial = store::Settings::clone(app.settings);
  apply_vpn_server(trial, server);
  // The server itself is tested, whatever sites it is listed for.
  trial.proxy_sites.clear();
  // A list server gets no login (see proxy_url), so nothing is revealed for it.
  const store::SecretBox* box = app.secret_box();
  const app::ConfigInputs in{trial, 0, std::nullopt, std::nullopt, [box](std::string_view stored) {
                               return box && !stored.empty() ? box->reveal_password(stored) : std::string();
                             }};
  const std::string trace = proxy_trace_url();
  DownloadOptions options = app::build_job_config(in, trace, {}, app::Target::Service);
  // A public server carries no plain http: no verdict rather than one without it.
  if (!options.proxy) return;
  // Owned jointly by the app and the thread: whichever lets go last frees it. A test started over
  // a running one replaces app.proxy_test, and the older result is then never taken.
  auto state = std::make_shared<vpn::ProxyTestState>(server);
  // The thread gets its own copy of the trace text and takes over the options, because the locals
  // here are gone before a detached thread need end.
  std::thread(test_proxy, trace, std::move(options), state, app.repaint_from_thread(), kProxyTestDeadline).detach();
  app.proxy_test = std::move(state);
  // An earlier verdict would otherwise stand beside the new test's spinner.
  app.vpn_status.reset();
}

bool take_server_test(app::App& app, OptionsFlags& flags) {
  if (!app.proxy_test) return false;
  std::optional<vpn::ProxyTestResult> result;
  vpn::Server server;
  {
    // Result and server are copied out under the lock. The lock must be released before the reset
    // below, which may destroy the state and its mutex with it.
    std::lock_guard lock(app.proxy_test->mutex);
    if (!app.proxy_test->result) return false;
    result = app.proxy_test->result;
    server = app.proxy_test->server;
  }
  // Each result is taken once: the next call finds no test and gives false, so the server is not
  // applied again over later edits.
  app.proxy_test.reset();
  const std::string base = server_base_text(server);
  if (result->ok) {
    // Keyed by name, as entry_text looks it up; a new test of the same name replaces the old mark.
    app.server_tests[server.name] = {true, result->ms, ""};
    app.vpn_status = app::VpnStatus{
        true, tr_with("vpn.works", base + " · " + std::to_string(result->ms) + " ms · " + result->text)};
    apply_vpn_server(app.settings, server);
    flags.changed = true;
  } else {
    app.server_tests[server.name] = {false, 0, result->text};
    app.vpn_status = app::VpnStatus{false, tr_with("vpn.broken", base + ": " + result->text)};
  }
  return true;
}

void server_list_rows(PageContext& c) {
  app::App& app = c.app;
  store::Settings& s = app.settings;
  const Palette& p = c.palette;

  // A status that is already set keeps this from asking for the list again in each frame while the
  // version is still 0.
  if (app.vpn_list.version == 0 && !app.vpn_status) app.reload_vpn_list(false);
  app.apply_vpn_list();
  std::optional<std::string> testing;
  if (app.proxy_test) {
    // The name is copied under the lock, since the state is shared with the test thread.
    std::lock_guard lock(app.proxy_test->mutex);
    testing = app.proxy_test->server.name;
  }

  Pick pick;
  setting_row(tr("vpn.list"), tr("vpn.list.hint"), p, [&] {
    // No second pick can be made while one is being tested.
    ImGui::BeginDisabled(testing.has_value());
    ImGui::SetNextItemWidth(std::min(300.0f, ImGui::GetContentRegionAvail().x));
    const std::string closed = s.vpn_server.empty() ? tr("vpn.manual") : s.vpn_server;
    if (begin_combo_text("##vpn_sunucu", closed)) {
      vpn_server_combo(app.vpn_list.servers, app.server_tests, s.vpn_server, pick, p.err);
      ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (testing) {
      spinner(p.sub);
      ImGui::SameLine();
      small_text(p.sub, tr_with("vpn.testing", *testing));
    } else if (s.proxy_public && s.proxy_mode == store::ProxyMode::Manual) {
      small_text(p.warn, tr("vpn.public_tip"));
    }
  });
  // Picks are handled after the combo has closed, so the settings keep still while its entries are
  // drawn.
  if (pick.by_hand) {
    // Naming no server makes no list server the user's own: the mark follows the address.
    const std::string before = s.vpn_server;
    // The flag rises only when the mark really moved: choosing manual while the address is still
    // the marked server's gives the same name back and counts as no change.
    const bool was_public = s.proxy_public;
    mark_list_server(s, app.vpn_list.servers);
    c.flags.changed |= s.vpn_server != before || s.proxy_public != was_public;
  } else if (pick.server) {
    start_server_test(app, *pick.server);
  }
  // Runs after the chooser is drawn, so a finished test shows its spinner for one last frame,
  // while the status line further down already has the verdict.
  take_server_test(app, c.flags);

  setting_row(tr("vpn.auto"), tr("vpn.auto.hint"), p,
              [&] { c.flags.changed |= toggle_switch(p, s.vpn_auto_update, "##vpn_auto"); });

  setting_row(tr("vpn.source"), tr("vpn.source.hint"), p, [&] {
    const float width = std::min(380.0f, ImGui::GetContentRegionAvail().x);
    c.flags.changed |= address_field(
        s.vpn_url, [&](std::string& shown) { return text_field("##vpn_url", shown, width, nullptr, ImVec2(8, 3)); });
    // Only a refresh with its manual flag set blocks the update button and shows a spinner.
    const bool manual_running = app.vpn_refresh && app.vpn_refresh->manual;
    ImGui::BeginDisabled(manual_running || trim_unicode_space(s.vpn_url).empty());
    if (ImGui::Button(tr("vpn.update").c_str())) app.refresh_vpn_list(false);
    ImGui::EndDisabled();
    beside_or_under(button_width(tr("vpn.edit")));
    if (ImGui::Button(tr("vpn.edit").c_str())) app.desktop().open_file(app.data_folder() / vpn::kListFile);
    beside_or_under(button_width(tr("vpn.reload")));
    if (ImGui::Button(tr("vpn.reload").c_str())) app.reload_vpn_list(true);
    if (manual_running) {
      ImGui::SameLine();
      spinner(p.sub);
    }
    if (app.vpn_status) small_text(app.vpn_status->ok ? p.ok : p.err, app.vpn_status->text);
  });
}

}  // namespace kvd::ui
