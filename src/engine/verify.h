#pragma once
// The check after a complete pass: one sequential read of the data file that
// compares every recorded block hash and hashes the whole file.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "download/options.h"

namespace kvd {

struct BlockCheck {
  std::string file_hash;                // lowercase hexadecimal SHA-256 of the whole file
  std::vector<std::uint64_t> bad;       // blocks whose bytes differ from their hash, ascending
};

// Reads `size` bytes of `file` in blocks of `block`; an empty entry of `hashes`
// is not checked but still counts in the whole-file hash. Adds each block to
// `progress.verified` and looks at `progress.stop` before every read.
Result<BlockCheck> check_blocks(const File& file, std::uint64_t size, std::uint64_t block,
                                const std::vector<std::string>& hashes, Progress& progress);

}  // namespace kvd
