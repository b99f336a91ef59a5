// The end of a remote ZIP archive: its central directory records, then the first
// entry's compressed data unpacked and checked.
#include "fuzz.h"
#include "download/options.h"
#include "zipuzak/zip.h"

KVD_FUZZ_TARGET {
  using namespace kvd;
  const auto inputs = fuzz::split_pair(fuzz::text(data, size));
  auto entries = zip::parse_central_directory(inputs.first);
  if (!entries || entries->empty()) return 0;
  zip::Entry entry = entries->front();
  // The data is what the fuzzer gave, however long the record says it is.
  entry.comp_size = inputs.second.size();
  std::string_view body = inputs.second;
  Progress progress;
  (void)zip::extract_zip_entry(
      [&](std::span<char> out) -> Result<std::size_t> {
        const std::size_t n = std::min(out.size(), body.size());
        body.copy(out.data(), n);
        body.remove_prefix(n);
        return n;
      },
      fuzz::scratch() / "entry.part", entry, progress);
  return 0;
}
