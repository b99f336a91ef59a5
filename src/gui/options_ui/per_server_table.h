#pragma once
// Connections per server: host patterns with the connection count downloads from
// a matching host use.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kvd::ui {

using ServerLimits = std::vector<std::pair<std::string, std::uint64_t>>;

// One line per entry (pattern, count 1..32, remove), then "+ Add"; a removal is
// applied after the lines are drawn. Sets `changed` on any edit.
void server_limits_table(ServerLimits& limits, bool& changed);

}  // namespace kvd::ui
