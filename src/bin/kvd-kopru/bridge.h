#pragma once
// kvd-kopru: framed JSON messages from the browser extension in, one framed reply
// out for each, downloads and link lists handed on to the windowed program.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "ipc/protocol.h"

namespace kvd::kopru {

// Frames carry a 4-byte little-endian length; longer messages end the bridge.
inline constexpr std::uint32_t MAX_MESSAGE = 1u << 20;
inline constexpr std::size_t MAX_BULK_LINKS = 5000;

struct Msg {
  std::string type;
  std::string url;
  std::string referrer;
  std::string filename;
  std::string cookies;
  std::string userAgent;
  std::string title;

  static const json::Record<Msg>& json_record();
};

// Hands one request to the windowed program: nothing, or why it did not arrive.
using Deliver = std::function<Status(Request)>;

// The schemes the windowed program can download, in any letter case.
bool is_supported_url(std::string_view text);

// The links of a "bulk" text, one a line, trimmed, pulled one at a time.
class BulkLinks {
 public:
  explicit BulkLinks(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
};

// The compact reply to one message.
std::string handle_message(std::string_view bytes, const Deliver& deliver);

// The loop over `in` and `out` until the input ends, a read fails or a frame is too long.
void bridge_main(int in, int out, const Deliver& deliver);
void bridge_main();

}  // namespace kvd::kopru
