#pragma once
// The proxy-script address the network's DHCP server announced (option 252), as the
// system's DHCP clients keep it: NetworkManager on the system bus, then the lease
// files of systemd-networkd and of dhclient.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvd::vekil {

// Where discovery looks; tests point these at a bus and a folder of their own.
struct WpadSources {
  // Ask NetworkManager (DBUS_SYSTEM_BUS_ADDRESS or the system bus) first.
  bool network_manager = true;
  std::chrono::milliseconds bus_limit{2000};
  // The lease files and /etc/resolv.conf are read under this folder.
  std::filesystem::path root = "/";
};

// The first announced address that is an http(s) address, or nothing. Any other
// value is passed over with a line on standard error; an unreadable source is skipped.
std::optional<std::string> dhcp_pac_url(const WpadSources& sources);

// The primary connection's DHCPv4 "wpad" option from NetworkManager, as announced.
std::optional<std::string> network_manager_wpad(std::chrono::milliseconds limit);

// Option 252 of a systemd-networkd lease file ("OPTION_252=<hex>").
std::optional<std::string> networkd_lease_wpad(std::string_view lease);

// The names a dhclient configuration gives option 252 ("option NAME code 252 = text;"),
// "wpad" among them always.
std::vector<std::string> dhclient_wpad_names(std::string_view conf);

// The value of the newest lease in a dhclient lease file that holds one of `names`
// and has not expired at `now`.
std::optional<std::string> dhclient_lease_wpad(std::string_view leases, const std::vector<std::string>& names,
                                               std::chrono::system_clock::time_point now);

// An announced value fit to fetch a script from: http or https, a host, no white
// space or control characters (a trailing NUL, which servers often send, is dropped).
std::optional<std::string> usable_pac_url(std::string_view announced);

}  // namespace kvd::vekil
