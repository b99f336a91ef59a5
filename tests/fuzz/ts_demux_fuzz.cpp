// An MPEG-TS download fed to the demuxer in uneven pieces, as the remux reads it.
#include "fuzz.h"
#include "ts2mp4/ts_demux.h"
#include "ts2mp4/ts_to_mp4.h"

KVD_FUZZ_TARGET {
  using namespace kvd::media;
  auto writer = BufferedWriter::create(kvd::fuzz::scratch() / "demux.out", 1 << 16);
  kvd::fuzz::check(writer.has_value(), "scratch output opens");
  auto demuxer = write_ftyp_mdat(std::move(*writer));
  if (!demuxer) return 0;
  ByteView rest(data, size);
  // Pieces of 1000 bytes: packets cut across pieces wait for the next one.
  Bytes carry;
  while (!rest.empty()) {
    const std::size_t take = std::min<std::size_t>(rest.size(), 1000);
    carry.insert(carry.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
    rest = rest.subspan(take);
    auto fed = ts_feed(*demuxer, carry);
    if (!fed) return 0;
    if (fed->result == FeedResult::Declined) return 0;
    kvd::fuzz::check(fed->consumed <= carry.size(), "the demuxer uses no more than it was given");
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(fed->consumed));
  }
  if (!ts_finish(*demuxer)) return 0;
  (void)ts_to_mp4(std::move(*demuxer));
  return 0;
}
