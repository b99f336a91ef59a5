// JSON-RPC lines an MCP client writes to `kvd mcp`; tool calls find no program running.
#include <unistd.h>

#include "fuzz.h"
#include "mcp/server.h"

KVD_FUZZ_TARGET {
  kvd::fuzz::private_data_folder();
  const int in = kvd::fuzz::memory_fd(kvd::fuzz::text(data, size));
  kvd::mcp::mcp_serve(in, kvd::fuzz::null_fd());
  ::close(in);
  return 0;
}
