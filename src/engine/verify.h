#pragma once
// The check after a complete pass: every recorded block hash and the hash of
// the whole file, both over the bytes on disk.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/sha256.h"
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

// The whole-file hash cannot be split, so it takes in the file's complete
// start while the transfer runs, and the check after the last pass hashes only
// the rest. That check still reads every block again: one that differs from
// what was taken in (rewritten, or changed on disk) has the whole file hashed
// afresh, so the result is always that of the bytes on disk at the end.
class FileCheck {
 public:
  FileCheck(std::uint64_t size, std::uint64_t block);

  // Takes in, in order, the blocks that lie wholly below `ready` (every byte
  // below it is written); returns between blocks once `stop` is requested.
  // A failed read gives up until the next check, which then reads everything.
  void take_in(const File& file, std::uint64_t ready, std::stop_token stop);
  // Bytes taken in so far.
  std::uint64_t taken_in() const;

  // check_blocks, from what was taken in; starts over afterwards.
  Result<BlockCheck> finish(const File& file, const std::vector<std::string>& hashes, Progress& progress);

 private:
  void start_over();

  const std::uint64_t size_, block_;
  Sha256 whole_;
  std::uint64_t next_ = 0;  // blocks taken in
  bool gave_up_ = false;
  std::vector<Sha256Digest> taken_;  // each block's own hash as it was taken in
  std::vector<std::unique_ptr<unsigned char[]>> slots_;  // kept from one read to the next
};

}  // namespace kvd
