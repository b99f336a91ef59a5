#pragma once
// Recognition of the three FTP address prefixes. Kept below the FTP client so
// that the address tests of the engine and the programs can use it too.
#include <cstddef>
#include <optional>
#include <string_view>

namespace kvd {

enum class FtpTlsMode {
  Plain,     // "ftp://"
  Implicit,  // "ftps://": TLS from the first byte
  Explicit,  // "ftpes://": AUTH TLS before the login
};

struct FtpScheme {
  std::size_t prefix_length;
  FtpTlsMode tls;
  friend bool operator==(const FtpScheme&, const FtpScheme&) = default;
};

// The prefix and its mode, ASCII letter case ignored; nothing for any other address.
std::optional<FtpScheme> ftp_scheme(std::string_view address);

}  // namespace kvd
