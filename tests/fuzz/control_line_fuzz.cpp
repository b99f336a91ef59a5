// One line of the local control channel: a request as the server reads it, a reply as
// the client reads it.
#include "fuzz.h"
#include "ipc/protocol.h"

KVD_FUZZ_TARGET {
  const std::string_view line = kvd::fuzz::text(data, size);
  if (auto request = kvd::json::read<kvd::Request>(line)) {
    (void)kvd::waits_for_answer(request->cmd);
    (void)kvd::token_matches(std::string(64, 'a'), request->token);
  }
  kvd::fuzz::record_round_trip<kvd::Request>(line);
  kvd::fuzz::record_round_trip<kvd::Reply>(line);
  return 0;
}
