// A proxy auto-config script as a WPAD or PAC server sends it, run for one address
// under a short time limit; then its answer (and the input as an answer) read.
#include "fuzz.h"
#include "vekil/pac_script.h"

KVD_FUZZ_TARGET {
  using namespace kvd::vekil;
  const std::string_view script = kvd::fuzz::text(data, size);
  PacLimits limits;
  limits.time = std::chrono::milliseconds(200);
  if (auto answer = run_pac(script, "http://files.example/a.iso", "files.example", limits)) {
    if (auto proxy = pac_answer_proxy(*answer)) (void)pick_proxy_item(*proxy);
  }
  if (auto proxy = pac_answer_proxy(script)) (void)pick_proxy_item(*proxy);
  (void)pick_proxy_item(script);
  return 0;
}
