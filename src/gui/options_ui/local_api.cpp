/*
 * Draws the local API switch with a button that copies a client configuration to the clipboard.
 * The command in it is worked out from the running program's path at the moment of the click.
 */
#include "gui/options_ui/local_api.h"

#include <imgui.h>

#include "base/json.h"
#include "base/program.h"
#include "gui/i18n/i18n.h"
#include "gui/toolkit/buttons.h"
#include "gui/options_ui/page_text.h"
#include "gui/widgets/setting_row.h"
#include "gui/widgets/toggle.h"

namespace kvd::ui {

std::string kvd_command_path(const std::optional<std::filesystem::path>& program) {
  // With /opt/app/gui as the program the result is /opt/app/kvd; a bare file name has an empty
  // parent and gives "kvd".
  if (!program || !program->has_parent_path() || program->parent_path().empty()) return "kvd";
  // Display text: bytes that are not UTF-8 come out as U+FFFD when written.
  return (program->parent_path() / "kvd").string();
}

std::string mcp_config_text(const std::string& command) {
  // Built from the inside out, each object moved into the next: mcpServers holds one named server,
  // which holds args and command.
  json::Value::Object server;
  server["args"] = json::Value::Array{json::Value("mcp")};
  server["command"] = command;
  json::Value::Object servers;
  servers["marlune-download-manager"] = std::move(server);
  json::Value::Object root;
  root["mcpServers"] = std::move(servers);
  json::Writer w(json::Style::Pretty);
  w.value(json::Value(std::move(root)));
  return w.take();
}

void local_api_section(PageContext& c) {
  app::App& app = c.app;
  setting_row(tr("api.on"), tr("api.on.hint"), c.palette, [&] {
    ImGui::BeginGroup();
    if (toggle_switch(c.palette, app.settings.local_api, "##local_api")) c.flags.changed = true;
    ImGui::SameLine();
    if (secondary_button(app.settings.local_api, tr("api.copy_mcp") + "##copy_mcp").clicked) {
      app.desktop().set_clipboard_text(mcp_config_text(kvd_command_path(program_path())));
      app.general_page.api_status = tr("api.copied");
    }
    ImGui::EndGroup();
    // The text lives in the app, so it stays in the frames after the click.
    if (!app.general_page.api_status.empty()) {
      page_text(app.general_page.api_status, 13.0f, c.palette.accent);
    }
  });
}

}  // namespace kvd::ui
