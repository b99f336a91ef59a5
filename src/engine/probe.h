#pragma once
// What a server says about an address before anything is written: size,
// validator, name, whether ranges work, and whether it is a stream.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "download/options.h"

namespace kvd {

struct ProbeInfo {
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> last_modified;
  std::string name;
  std::optional<std::string> etag;
  bool resumable = false;
  bool is_hls = false;
  bool is_dash = false;
  bool live = false;
  friend bool operator==(const ProbeInfo&, const ProbeInfo&) = default;
};

// `stop`, when given, ends a probe still waiting on the server (HTTP or FTP) with
// Error::cancelled().
Result<ProbeInfo> probe_url(const std::string& url, const DownloadOptions& options,
                            std::stop_token stop = {});

// A header value as text (visible ASCII and tabs only), looked up by lower-case name.
using HeaderText = std::function<std::optional<std::string>(std::string_view lower_name)>;

// Seconds to wait for a busy answer (503, 429); nothing for any other status.
std::optional<std::uint64_t> retry_after(int status, const HeaderText& header);

// Plain decimal digits with an optional "+", white space trimmed; nothing otherwise.
std::optional<std::uint64_t> parse_plain_u64(std::string_view text);

// The local name: Content-Disposition (filename* first), else the address's last segment.
std::string name_from_response(const std::optional<std::string>& disposition, std::string_view url);

// The plain-file result of a 200 or 206 answer; nothing for another status.
std::optional<ProbeInfo> read_probe_answer(int status, const HeaderText& header, std::string_view url);

// The address without query and fragment, ASCII-lowered: streaming detection looks at it.
std::string lowered_path_of(std::string_view url);

}  // namespace kvd
