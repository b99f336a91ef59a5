// Names a server chooses: Content-Disposition, the address's last segment, and the
// file name made of them.
#include <optional>

#include "fuzz.h"
#include "base/names.h"
#include "engine/probe.h"

namespace {

// Aborts the run at the first rule the name breaks, so the fuzzer keeps that input.
void check_name(const std::string& name) {
  kvd::fuzz::check(!name.empty(), "a file name is never empty");
  kvd::fuzz::check(name.find('/') == std::string::npos, "a file name holds no slash");
  kvd::fuzz::check(name.find('\0') == std::string::npos, "a file name holds no NUL");
  // Both pass the slash check above, yet joined to a folder they name that folder or its parent.
  kvd::fuzz::check(name != "." && name != "..", "a file name is no folder step");
}

}  // namespace

KVD_FUZZ_TARGET {
  using namespace kvd;
  const std::string_view all = fuzz::text(data, size);
  const std::size_t nl = all.find('\n');
  const std::string disposition(all.substr(0, nl));
  const std::string url = nl == std::string_view::npos ? "http://h/f" : "http://h/" + std::string(all.substr(nl + 1));
  check_name(sanitize_file_name(all));
  check_name(name_from_response(disposition, url));
  check_name(name_from_response(std::nullopt, url));
  (void)percent_decode(all);
  (void)hls_output_name(all);
  (void)parse_http_date(all);
  return 0;
}
