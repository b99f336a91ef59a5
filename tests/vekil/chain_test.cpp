/*
 * Checks which of the four proxy steps handles a connection, depending on the proxy's scheme and
 * host, its credentials, the site list and the target's scheme. The steps are tried in a fixed
 * order, and each one either passes by returning an empty transport or ends the search with a
 * connection or an error. A second test hands the steps a connection that already exists and
 * expects the same object back.
 */
#include "vekil/chain.h"

#include <gtest/gtest.h>

#include "http/client.h"
#include "vekil/plain_proxy.h"
#include "vekil/socks.h"
#include "vekil/tunnel.h"
#include "support/test_server.h"

namespace kvd::vekil {
namespace {

using namespace std::chrono_literals;

// Which of the proxy steps takes a connection: the first that does not pass it on.
TEST(ProxySteps, WhichStepTakesWhichConnection) {
  test::TestServer proxy;  // answers every CONNECT with 200, so a tunnel always opens
  proxy.set_handler([](const test::RecordedRequest&) {
    return test::Reply::raw_bytes("HTTP/1.1 200 Connection established\r\n\r\n");
  });
  // One proxy setup and the name of the step expected to take it. For `sites`, no value and a
  // blank string differ: with no value the SSPI step passes, while a blank list lets it act for a
  // proxy host without dots, such as localhost.
  struct Row {
    const char* name;
    std::string proxy_scheme, proxy_host;
    bool user;
    std::optional<std::string> sites;
    std::string target;
    std::string step;
  };
  const Row rows[] = {
      {"http through an http proxy", "http", "127.0.0.1", false, std::nullopt, "http://files.example/", "plain-proxy"},
      {"...with credentials", "http", "127.0.0.1", true, "*", "http://files.example/", "plain-proxy"},
      {"https, no site list", "http", "127.0.0.1", false, std::nullopt, "https://files.example/", "connect"},
      {"https, credentials beat the site list", "http", "localhost", true, "*", "https://files.example/", "connect"},
      {"https, blank list, one-label proxy", "http", "localhost", false, "", "https://files.example/", "sspi-connect"},
      {"https, blank list, dotted proxy", "http", "127.0.0.1", false, " ", "https://files.example/", "connect"},
      {"https, the proxy host is matched, not the target", "http", "localhost", false, "files.example",
       "https://files.example/", "connect"},
      {"https, listed proxy host", "http", "localhost", false, "other.example localhost", "https://files.example/",
       "sspi-connect"},
      {"https proxy, http target", "https", "127.0.0.1", false, "*", "http://files.example/", "connect"},
      {"https proxy, https target", "https", "localhost", false, "*", "https://files.example/", "connect"},
      {"socks takes http", "socks5h", "127.0.0.1", false, "*", "http://files.example/", "socks"},
      {"socks takes https", "socks4a", "localhost", false, "", "https://files.example/", "socks"},
      {"capital scheme of the proxy", "HTTP", "localhost", false, "", "https://files.example/", "sspi-connect"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    http::ClientConfig config;
    http::ProxyAddress p;
    p.scheme = row.proxy_scheme;
    p.host = row.proxy_host;
    p.port = proxy.port();
    if (row.user) p.user = "u";
    config.proxy = p;
    auto target = http::parse_url(row.target);
    ASSERT_TRUE(target);
    // A step that acts either connects or fails (SOCKS and TLS get no answer they can
    // read from this server); either way it did not pass, so the time limit can be short.
    const http::ConnectDetails details{*target, config, http::Clock::now() + 300ms};
    // The steps are built anew for each row because the site list is a constructor argument. Their
    // order is part of the test, since the first one that acts hides those after it.
    const std::unique_ptr<http::Connector> steps[] = {
        std::make_unique<SocksConnector>(), std::make_unique<PlainProxyConnector>(),
        std::make_unique<SspiConnectConnector>(row.sites), std::make_unique<ConnectConnector>()};
    std::string taken = "none";
    for (const auto& step : steps) {
      auto r = step->connect(details, nullptr);
      // An error counts as taken, because the step tried and failed. Only success with a null
      // transport means that the step passed.
      if (!r || *r) {
        taken = std::string(step->name());
        break;
      }
    }
    EXPECT_EQ(taken, row.step);
  }
}

TEST(ProxySteps, AConnectionMadeEarlierIsPassedOn) {
  http::ClientConfig config;
  http::ProxyAddress p;
  p.scheme = "http";
  p.host = "localhost";
  // The test server is not used here. These settings match the table row that the SSPI step takes,
  // so passing on must come from the existing connection and not from the configuration.
  p.port = 1;
  config.proxy = p;
  auto target = http::parse_url("https://files.example/");
  ASSERT_TRUE(target);
  const http::ConnectDetails details{*target, config, http::Clock::now() + 1s};
  http::ConnectorChain chain;
  add_proxy_steps(chain, std::string(""));
  EXPECT_EQ(chain.size(), 4u);
  const std::unique_ptr<http::Connector> steps[] = {
      std::make_unique<SocksConnector>(), std::make_unique<PlainProxyConnector>(),
      std::make_unique<SspiConnectConnector>(std::string("")), std::make_unique<ConnectConnector>()};
  for (const auto& step : steps) {
    // The tunnel wraps nothing, as only its identity matters. The raw pointer is saved before the
    // move so that the returned object can be compared with it.
    auto made = std::make_unique<TunnelTransport>(nullptr);
    auto* raw = made.get();
    auto r = step->connect(details, std::move(made));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get(), raw) << step->name();
  }
}

}  // namespace
}  // namespace kvd::vekil
