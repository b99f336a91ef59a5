// The segmented download's resume record (<name>.part.kvd) as a killed run or another
// program may have left it.
#include "fuzz.h"
#include "engine/resume.h"

KVD_FUZZ_TARGET {
  auto state = kvd::state_from_json(kvd::fuzz::text(data, size));
  if (!state) return 0;
  auto again = kvd::state_from_json(kvd::state_to_json(*state));
  kvd::fuzz::check(again.has_value(), "a written resume record reads back");
  kvd::fuzz::check(*again == *state, "a resume record reads back equal");
  // Judging and planning from a stored record never trusts its figures.
  (void)kvd::state_fits(*state, state->size, state->etag, state->url, false);
  return 0;
}
