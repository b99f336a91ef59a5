#pragma once
// The client side of the control channel: one request, one reply, one connection.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "ipc/protocol.h"

namespace kvd {

struct IpcClientLimits {
  std::chrono::milliseconds connect{800};
  // Each single wait for reply data; above the server's 5 s wait for the program.
  std::chrono::milliseconds receive{7000};
  // A reply longer than this is refused rather than held in memory.
  std::size_t max_reply = 64u << 20;
};

// Why an exchange failed. `connected` tells a program that runs but did not answer
// (busy, slow, a reply we cannot read) from one that is not there at all.
struct IpcFailure {
  Error error;
  bool connected = false;
};

// Sends the request (its token replaced by the running program's) and gives the
// program's reply, whatever its `ok`, or what went wrong. err.not_running means
// there is no program to talk to; builtin_text() is what other programs expect.
Result<Reply> ipc_request(Request request);

// The same against the endpoint file in `dir`.
Result<Reply> ipc_request(Request request, const std::filesystem::path& dir, const IpcClientLimits& limits = {});

// ipc_request with the reason of a failure.
std::expected<Reply, IpcFailure> ipc_exchange(Request request, const std::filesystem::path& dir,
                                              const IpcClientLimits& limits = {});

}  // namespace kvd
