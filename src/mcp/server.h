#pragma once
// `kvd mcp`: a Model Context Protocol server on standard input and output. One
// JSON-RPC message per line, answered strictly in turn; each tool call becomes one
// control-channel request to the running windowed program.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "ipc/protocol.h"

namespace kvd::mcp {

inline constexpr std::string_view SUPPORTED_PROTOCOL_VERSIONS[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// How a tool call reaches the windowed program; ipc_request unless a test says otherwise.
using IpcSend = std::function<Result<Reply>(Request)>;

// Serves lines from `in` until it ends, a read fails or a write to `out` fails; a
// line that is no JSON value (not UTF-8 included) gets the parse error.
void mcp_serve(int in = 0, int out = 1);

// The response to one parsed message; nothing for notifications and non-objects.
std::optional<json::Value> mcp_handle_request(const json::Value& message);
std::optional<json::Value> mcp_handle_request(const json::Value& message, const IpcSend& send);

// The five tool definitions, in their order.
json::Value mcp_tools_list();

json::Value mcp_tool_result(std::string text, bool is_error);

}  // namespace kvd::mcp
