#pragma once
// The proxy steps of every agent's connector chain, in their fixed order.
#include <optional>
#include <string>

#include "http/connector.h"

namespace kvd::vekil {

// SOCKS, plain proxy, the sign-in tunnel (with `sites`), CONNECT; the caller adds the
// direct TCP and TLS steps after them.
void add_proxy_steps(http::ConnectorChain& chain, std::optional<std::string> sites);

}  // namespace kvd::vekil
