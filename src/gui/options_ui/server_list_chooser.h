#pragma once
// The proxy page's server-list rows: the chooser whose pick is tested before it is
// adopted, the start-up refresh switch, the list's update address and its status.
#include "gui/options_ui/pages.h"
#include "gui/vpn/server_list.h"

namespace kvd::ui {

// One list server into a settings record: mode, kind, host, port, its sites when it
// lists any; never the user's login.
void apply_vpn_server(store::Settings& s, const vpn::Server& server);

// After the proxy's host or port changed: the mark of a list server (its name, and
// whether it is public) follows the address, so an address that is a list
// server's again is that server again; any other is the user's own.
void mark_list_server(store::Settings& s, const std::vector<vpn::Server>& servers);

// The label of a server in the chooser: "[country] name", or the name.
std::string server_base_text(const vpn::Server& server);

// A picked server: its test starts on a thread of its own through the address the
// server would give; nothing in the live settings changes yet.
void start_server_test(app::App& app, const vpn::Server& server);
// A finished test taken: its mark and the status line, and when it worked the
// server adopted into the settings (flags.changed set). False while none finished.
bool take_server_test(app::App& app, OptionsFlags& flags);

// Drawn first on the proxy page.
void server_list_rows(PageContext& c);

}  // namespace kvd::ui
