#pragma once
// A finished offline copy with every part its result line can have: pages and
// files written, addresses not fetched, files not written (and why) and addresses
// skipped.
#include "gui/offline/copy.h"

namespace kvd::ui::test {

inline offline::OfflineResult full_offline_result() {
  offline::OfflineResult result;
  result.pages = 120;
  result.files = 2048;
  result.errors = 37;
  result.write_errors = 12;
  result.skipped = 5;
  result.write_error = Error::keyed("err.disk_full");
  return result;
}

}  // namespace kvd::ui::test
