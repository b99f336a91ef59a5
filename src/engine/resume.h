#pragma once
// The resume record of a segmented download (<dest>.part.kvd): its exact JSON
// form, how a stored record is judged, and how it becomes the new work list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/segments.h"

namespace kvd {

struct State {
  std::string url;  // the main address, without any password
  std::uint64_t size = 0;
  std::optional<std::string> etag;
  std::vector<OffsetRange> remaining;
  std::uint64_t block = 0;
  std::vector<std::string> hashes;  // one per block: 64 hex digits or ""
  friend bool operator==(const State&, const State&) = default;
};

// Compact JSON, keys in field order, no white space.
std::string state_to_json(const State& state);
// The object form (any key order, unknown keys skipped, a repeated key
// rejected) or the six-value array form; nothing when the text is not a record.
std::optional<State> state_from_json(std::string_view text);

// Whether a stored record belongs to this download (size, then validators,
// then the address unless the user relinked it).
bool state_fits(const State& stored, std::uint64_t size, const std::optional<std::string>& etag,
                std::string_view url, bool relinked);

struct ResumePlan {
  std::vector<OffsetRange> work;
  std::vector<std::string> hashes;
};
// Ranges cleaned, merged and moved back to block starts; hashes of blocks that
// will be written again are emptied.
ResumePlan plan_resume(const State& stored, std::uint64_t size, std::uint64_t block);

}  // namespace kvd
