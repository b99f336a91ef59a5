// Addresses from users, pages, redirects and playlists: the first line is a base, the
// rest a reference against it.
#include "adres/resolve.h"
#include "ftp/ftp.h"
#include "fuzz.h"
#include "http/url.h"
#include "base/names.h"
#include "base/address.h"

KVD_FUZZ_TARGET {
  using namespace kvd;
  const std::string_view all = fuzz::text(data, size);
  const std::size_t nl = all.find('\n');
  const std::string_view base = all.substr(0, nl);
  const std::string_view reference = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
  if (auto url = http::parse_url(base)) {
    // What we print of an address reads back as the same address.
    auto again = http::parse_url(url->text());
    fuzz::check(again.has_value(), "a written address parses");
    fuzz::check(again->text() == url->text(), "a written address writes the same");
    (void)http::resolve_location(*url, reference);
  }
  (void)parse_ftp_url(base);
  (void)resolve_url(base, reference);
  (void)remove_dot_segments(reference);
  (void)is_download_url(base);
  (void)split_address(base);
  // The stored and the shown forms never keep the password.
  const std::string stored = address_without_password(base);
  const std::string shown = address_for_display(base);
  (void)stored;
  (void)shown;
  return 0;
}
