// ipc.json, the running program's endpoint, as any local program may have written it.
#include "fuzz.h"
#include "ipc/protocol.h"

KVD_FUZZ_TARGET {
  kvd::fuzz::record_round_trip<kvd::Endpoint>(kvd::fuzz::text(data, size));
  return 0;
}
