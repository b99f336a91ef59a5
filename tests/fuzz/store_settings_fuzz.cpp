// The settings data file as the next start finds it: a save of ours, a hand edit, a
// half-written file of another version.
#include <vector>

#include "fuzz.h"
#include "gui/store/settings.h"

KVD_FUZZ_TARGET {
  kvd::fuzz::record_round_trip<kvd::store::Settings>(kvd::fuzz::text(data, size));
  return 0;
}
