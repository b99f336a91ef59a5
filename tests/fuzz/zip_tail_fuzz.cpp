// The end of a remote ZIP archive as the listing reads it: the end records of its tail
// (the ZIP64 locator and record among them), then the central directory they point to
// when it lies inside the tail.
#include "fuzz.h"
#include "zipuzak/zip.h"

KVD_FUZZ_TARGET {
  using namespace kvd;
  // Eight bytes of where the tail starts in the archive, then the tail and the bytes of
  // a ZIP64 end record read from before it.
  std::string_view all = fuzz::text(data, size);
  std::uint64_t tail_start = 0;
  for (std::size_t i = 0; i < 8 && i < all.size(); ++i)
    tail_start |= static_cast<std::uint64_t>(static_cast<unsigned char>(all[i])) << (8 * i);
  all.remove_prefix(std::min<std::size_t>(8, all.size()));
  const auto inputs = fuzz::split_pair(all);
  const std::string_view tail = inputs.first;
  auto records = zip::read_tail_records(tail, tail_start);
  if (!records) return 0;
  fuzz::check(records->directory.has_value() != records->zip64_record.has_value(), "one answer");
  zip::DirectoryPlace place;
  if (records->zip64_record) {
    fuzz::check(*records->zip64_record < tail_start, "a record asked for lies before the tail");
    auto read = zip::read_zip64_record(inputs.second);
    if (!read) return 0;
    place = *read;
  } else {
    place = *records->directory;
  }
  if (place.offset < tail_start) return 0;
  const std::uint64_t in = place.offset - tail_start;
  if (in > tail.size() || tail.size() - in < place.size) return 0;
  (void)zip::parse_central_directory(tail.substr(static_cast<std::size_t>(in), static_cast<std::size_t>(place.size)));
  return 0;
}
