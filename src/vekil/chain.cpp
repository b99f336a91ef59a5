/*
 * Adds the four proxy connectors to a chain in their order of use; `sites` is moved into the
 * sign-in step alone.
 */
#include "vekil/chain.h"

#include "vekil/plain_proxy.h"
#include "vekil/socks.h"
#include "vekil/tunnel.h"

namespace kvd::vekil {

void add_proxy_steps(http::ConnectorChain& chain, std::optional<std::string> sites) {
  chain.add(std::make_unique<SocksConnector>());
  chain.add(std::make_unique<PlainProxyConnector>());
  chain.add(std::make_unique<SspiConnectConnector>(std::move(sites)));
  chain.add(std::make_unique<ConnectConnector>());
}

}  // namespace kvd::vekil
