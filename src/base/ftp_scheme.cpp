/*
 * Tries three literal prefixes in turn; since each includes `://`, no two can match the same
 * address, so their order in the table does not matter.
 */
#include "base/ftp_scheme.h"

#include <array>

#include "base/text.h"

namespace kvd {

std::optional<FtpScheme> ftp_scheme(std::string_view address) {
  struct Prefix {
    std::string_view text;
    FtpTlsMode tls;
  };
  static constexpr std::array<Prefix, 3> PREFIXES{{
      {"ftp://", FtpTlsMode::Plain},
      {"ftps://", FtpTlsMode::Implicit},
      {"ftpes://", FtpTlsMode::Explicit},
  }};
  for (const auto& p : PREFIXES)
    if (starts_with_ascii_nocase(address, p.text)) return FtpScheme{p.text.size(), p.tls};
  return std::nullopt;
}

}  // namespace kvd
