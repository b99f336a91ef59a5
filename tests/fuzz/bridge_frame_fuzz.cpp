// What the browser writes to the native-messaging bridge: length-prefixed JSON frames.
#include <unistd.h>

#include "bin/kvd-kopru/bridge.h"
#include "fuzz.h"

KVD_FUZZ_TARGET {
  kvd::fuzz::private_data_folder();
  const int in = kvd::fuzz::memory_fd(kvd::fuzz::text(data, size));
  // The program is handed only addresses it can download, at most 5000 a bulk.
  kvd::kopru::bridge_main(in, kvd::fuzz::null_fd(), [](kvd::Request r) -> kvd::Status {
    if (r.cmd == "add") kvd::fuzz::check(kvd::kopru::is_supported_url(r.url), "an added address is supported");
    if (r.cmd == "bulk") {
      const auto links = kvd::fuzz::split(r.url, "\n");
      kvd::fuzz::check(links.size() <= kvd::kopru::MAX_BULK_LINKS, "a bulk holds at most 5000 links");
      for (auto link : links) kvd::fuzz::check(kvd::kopru::is_supported_url(link), "a bulk link is supported");
    }
    return {};
  });
  ::close(in);
  return 0;
}
