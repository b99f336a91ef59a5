#pragma once
// Which proxy automatic configuration picks for an address: a PAC script at a given
// address, or one found through WPAD (announced by DHCP, else found in DNS), with the
// answers cached per host.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vekil/dhcp.h"

namespace kvd::vekil {

// A proxy URL ("http://p:3128", "socks4a://gw:1080", ...) or nothing for a direct
// connection; never fails. An empty or blank `pac_url` means WPAD.
std::optional<std::string> proxy_for_url(std::string_view target, std::string_view pac_url);

// The cache key's second half: the authority of the address in small ASCII letters.
std::string discovery_authority(std::string_view target);

// What the script is shown of the target, scheme://host:port/, and the host.
struct PacTarget {
  std::string url;
  std::string host;
};
std::optional<PacTarget> pac_target(std::string_view target);

// The WPAD script addresses to try, in order, for the search domains given (parents
// included, never a single-label domain).
std::vector<std::string> wpad_candidates(const std::vector<std::string>& domains);

// Answers per (PAC address, authority), kept 300 s; emptied when it grows past 512.
class DiscoveryCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds FRESH{300};
  static constexpr std::size_t LIMIT = 512;

  // The cached answer (itself possibly "direct"), or nothing on a miss.
  std::optional<std::optional<std::string>> find(const std::string& pac_url, const std::string& authority,
                                                 Clock::time_point now) const;
  void store(const std::string& pac_url, const std::string& authority, std::optional<std::string> result,
             Clock::time_point now);
  std::size_t size() const;

 private:
  struct Entry {
    std::optional<std::string> result;
    Clock::time_point stored;
  };
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
};

// How a cache miss is answered; tests replace the PAC download.
using PacFetcher = std::function<std::optional<std::string>(const std::string& url)>;
// For WPAD, `wpad` says where DHCP's announcement and the DNS search domains are read.
std::optional<std::string> discover_proxy(std::string_view target, std::string_view pac_url, const PacFetcher& fetch,
                                          const WpadSources& wpad = {});

}  // namespace kvd::vekil
