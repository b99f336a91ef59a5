// The resume record of a segment-list run: HLS keeps it in <name>.part.hls, DASH one per
// track in <name>.part.<track>.dash, both in this form.
#include "fuzz.h"
#include "hls/state.h"

KVD_FUZZ_TARGET {
  kvd::fuzz::record_round_trip<kvd::hls::State>(kvd::fuzz::text(data, size));
  return 0;
}
