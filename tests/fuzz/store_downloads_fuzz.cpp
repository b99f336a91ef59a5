// The downloads data file as the next start finds it: a save of ours, a hand edit, a
// half-written file of another version.
#include <vector>

#include "fuzz.h"
#include "gui/store/downloads.h"

KVD_FUZZ_TARGET {
  kvd::fuzz::record_round_trip<std::vector<kvd::store::Item>>(kvd::fuzz::text(data, size));
  return 0;
}
