/*
 * Turns the state of a partial download into JSON, decides whether a stored state still matches
 * the remote file, and plans which ranges to fetch again. state_fits is the test of identity, and
 * plan_resume then works from the stored ranges and hashes without repeating the size comparison.
 * The address helpers share find_user_info, so they agree on where a password begins and ends.
 */
#include "lib/resume.h"

#include <algorithm>
#include <cstdio>

namespace kvd {
namespace {

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Where the user information of an address sits: [begin, at) before the "@".
struct UserInfo {
  std::size_t begin = 0, colon = std::string_view::npos, at = std::string_view::npos;
};

std::optional<UserInfo> find_user_info(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  UserInfo u;
  u.begin = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", u.begin);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  auto at = url.rfind('@', authority_end);
  if (at == std::string_view::npos || at < u.begin) return std::nullopt;
  u.at = at;
  auto colon = url.find(':', u.begin);
  // A colon after the "@" belongs to the port, and npos is larger than any position, so both leave
  // colon unset.
  if (colon < at) u.colon = colon;
  return u;
}

}  // namespace

std::string state_to_json(const State& s) {
  std::string out;
  out.reserve(128 + s.hashes.size() * 67 + s.remaining.size() * 24);
  out += "{\"url\":";
  append_json_string(out, s.url);
  out += ",\"size\":" + std::to_string(s.size) + ",\"etag\":";
  if (s.etag)
    append_json_string(out, *s.etag);
  else
    out += "null";
  out += ",\"remaining\":[";
  for (std::size_t i = 0; i < s.remaining.size(); ++i) {
    if (i) out.push_back(',');
    out += "[" + std::to_string(s.remaining[i].start) + "," + std::to_string(s.remaining[i].end) + "]";
  }
  out += "],\"block\":" + std::to_string(s.block) + ",\"hashes\":[";
  for (std::size_t i = 0; i < s.hashes.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, s.hashes[i]);
  }
  out += "]}";
  return out;
}

std::string address_without_password(std::string_view url) {
  auto u = find_user_info(url);
  if (!u || u->colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, u->colon));
  out.append(url.substr(u->at));
  return out;
}

std::string address_for_display(std::string_view url) {
  auto u = find_user_info(url);
  if (!u || u->colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, u->colon));
  out += ":***";
  out.append(url.substr(u->at));
  return out;
}

// The size must match first. Two etags then decide alone, whatever the address, and an etag on one
// side only is a mismatch. With none on either side the address decides unless relinked is set;
// stored.url is compared as it stands, so it has to be in password-free form to match.
bool state_fits(const State& stored, std::uint64_t size, const std::optional<std::string>& etag,
                std::string_view url, bool relinked) {
  if (stored.size != size) return false;
  if (stored.etag && etag) return *stored.etag == *etag;
  if (stored.etag || etag) return false;
  return relinked || stored.url == address_without_password(url);
}

ResumePlan plan_resume(const State& stored, std::uint64_t size, std::uint64_t block) {
  const std::uint64_t n = block_count(size, block);
  ResumePlan plan;
  // Old hashes keep their meaning only under the same block size and count; otherwise every block
  // starts with an empty hash.
  if (stored.block == block && stored.hashes.size() == n)
    plan.hashes = stored.hashes;
  else
    plan.hashes.assign(n, std::string());

  std::vector<ByteRange> pairs;
  // Empty or reversed ranges and those ending past size are left out, so r.end - 1 below cannot
  // wrap.
  for (const auto& r : stored.remaining)
    if (r.start < r.end && r.end <= size) pairs.push_back(r);
  if (pairs.size() >= 2) {
    // Sorting by start lets one pass join ranges that overlap or touch: [25,30) and [28,42) become
    // [25,42).
    std::sort(pairs.begin(), pairs.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    std::vector<ByteRange> merged{pairs.front()};
    for (std::size_t i = 1; i < pairs.size(); ++i) {
      if (pairs[i].start <= merged.back().end)
        merged.back().end = std::max(merged.back().end, pairs[i].end);
      else
        merged.push_back(pairs[i]);
    }
    pairs = std::move(merged);
  }
  std::uint64_t running_end = 0;
  // With block 10, [25,42) is widened to [20,42) and clears hashes 2 to 4. A following [47,60)
  // would go back to 40, but running_end holds it at 42, so the work ranges never overlap.
  for (auto& r : pairs) {
    // Back to the block start, so the block is hashed whole again.
    std::uint64_t block_start = block ? r.start / block * block : r.start;
    r.start = std::min(r.start, std::max(block_start, running_end));
    running_end = r.end;
    if (block)
      for (std::uint64_t b = r.start / block; b <= (r.end - 1) / block && b < n; ++b) plan.hashes[b].clear();
  }
  plan.work = std::move(pairs);
  return plan;
}

}  // namespace kvd
