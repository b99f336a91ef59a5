#pragma once
// Running a proxy auto-configuration script: FindProxyForURL in Duktape, with the
// standard helper functions and nothing else, under a time and a memory limit.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kvd::vekil {

struct PacLimits {
  std::chrono::milliseconds time{5000};  // loading the script and the call together
  std::size_t memory = 32u << 20;        // bytes of script heap
};

// The text FindProxyForURL(url, host) returned ("PROXY p:3128; DIRECT"), or nothing
// when the script does not compile, throws, returns something else or breaks a limit.
std::optional<std::string> run_pac(std::string_view script, std::string_view url, std::string_view host,
                                   const PacLimits& limits = {});

// The proxy text of the first usable entry of a PAC answer, in the form the discovery
// result is read from: "DIRECT" and no usable entry give nothing; "PROXY h:p" gives
// "h:p", "SOCKS h:p" and "SOCKS4 h:p" give "socks=h:p", "SOCKS5 h:p" gives
// "socks5h://h:p", "HTTPS h:p" gives "https://h:p".
std::optional<std::string> pac_answer_proxy(std::string_view answer);

// The proxy URL of a proxy list text: its first item, with a scheme made of the item's
// "scheme=" prefix ("socks" gives socks4a, anything else http), or unchanged when it
// already holds "://".
std::optional<std::string> pick_proxy_item(std::string_view proxy_text);

}  // namespace kvd::vekil
