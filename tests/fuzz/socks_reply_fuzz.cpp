// What a SOCKS proxy answers during the handshake; the first byte picks the kind of
// handshake asked for (version, who resolves names, a login, the target).
#include <memory>

#include "fuzz.h"
#include "http/memory_transport.h"
#include "vekil/socks.h"

KVD_FUZZ_TARGET {
  using namespace kvd;
  if (size == 0) return 0;
  const unsigned pick = data[0];
  vekil::SocksProxy proxy;
  proxy.version = (pick & 1) ? vekil::SocksProxy::Version::v4 : vekil::SocksProxy::Version::v5;
  proxy.remote_names = (pick & 2) != 0;
  if (pick & 4) {
    proxy.user = "carol";
    proxy.password = "s3cret";
  }
  // Address literals only: a name to resolve here would wait on DNS.
  const char* hosts[] = {"127.0.0.1", "::1", "files.example"};
  const char* host = hosts[(pick >> 3) % 3];
  if (!proxy.remote_names && host == hosts[2]) host = hosts[0];
  auto peer = std::make_shared<test::MemoryPeer>();
  const std::string_view answer = fuzz::text(data + 1, size - 1);
  // Cut at the second byte, so answers split across reads are tried too.
  peer->input.emplace_back(answer.substr(0, 2));
  if (answer.size() > 2) peer->input.emplace_back(answer.substr(2));
  test::MemoryTransport transport(peer);
  (void)vekil::socks_handshake(transport, proxy, host, 443, http::Clock::now() + std::chrono::seconds(5));
  return 0;
}
