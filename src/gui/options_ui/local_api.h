#pragma once
// The General page's local-API row: the switch that lets `kvd mcp` reach the
// program, and a ready MCP client configuration for the clipboard.
#include <filesystem>
#include <optional>
#include <string>

#include "gui/options_ui/pages.h"

namespace kvd::ui {

// `kvd` beside the program, as display text; the bare "kvd" when the program's
// folder is unknown.
std::string kvd_command_path(const std::optional<std::filesystem::path>& program);

// The client configuration that starts `command` in its mcp mode: sorted keys,
// two-space indent, no newline at the end.
std::string mcp_config_text(const std::string& command);

void local_api_section(PageContext& c);

}  // namespace kvd::ui
