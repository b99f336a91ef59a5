// A stop set while a request still connects or waits for its answer ends it at once,
// against real peers on loopback that hang at each step.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "http/client.h"
#include "support/stall.h"
#include "support/test_server.h"

namespace kvd::http {
namespace {

using namespace std::chrono_literals;

// Far below the 20 s the client waits here for a connection or an answer.
constexpr auto PROMPTLY = 10s;

Client direct_client() {
  ConnectorChain chain;
  chain.add(std::make_unique<TcpConnector>());
  chain.add(std::make_unique<TlsConnector>());
  return Client(ClientConfig{}, std::move(chain));
}

struct HangCase {
  const char* name;
  std::function<std::string()> url;
  std::function<bool()> reached;  // the request is stuck where the case says
};

TEST(RequestCancel, EndsARequestStuckInAnyStepWithCancelled) {
  ::signal(SIGPIPE, SIG_IGN);
  test::TestServer server;
  test::Reply stall = test::Reply::ok("late");
  stall.head_delay = 60s;  // until the server stops
  server.set("/stall", stall);
  server.set("/ok", test::Reply::ok("fine"));
  test::SilentPeer silent;
  Client client = direct_client();

  const HangCase cases[] = {
      {"waiting for the response head", [&] { return server.url("/stall"); },
       [&] { return server.request_count() >= 1; }},
      {"waiting on a kept-alive connection",
       [&] {
         Request first;
         first.url = server.url("/ok");
         auto r = client.send(first);
         EXPECT_TRUE(r && r->read_all()) << "the first request must be served";
         return server.url("/stall");
       },
       [&] { return server.request_count() >= 3; }},
      {"in the TLS handshake", [&] { return silent.address("https") + "/x"; },
       [&] { return silent.received() > 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    Request request;
    request.url = c.url();
    request.stop = stop.get_token();
    test::StopWhen stopper([&] { stop.request_stop(); }, c.reached);
    auto r = client.send(request);
    ASSERT_TRUE(stopper.reached());
    EXPECT_LT(stopper.since_stop(), PROMPTLY);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FailureKind::Cancelled) << r.error().text;
  }
  // The kept-alive case used the pooled connection, not a new one.
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST(RequestCancel, AStopSetBeforeSendingConnectsNowhere) {
  test::TestServer server;
  server.set("/ok", test::Reply::ok("fine"));
  Client client = direct_client();
  std::stop_source stop;
  stop.request_stop();
  Request request;
  request.url = server.url("/ok");
  request.stop = stop.get_token();
  auto r = client.send(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FailureKind::Cancelled);
  EXPECT_EQ(server.connection_count(), 0u);

  // With a token never stopped, requests run as before.
  request.stop = std::stop_source().get_token();
  auto ok = client.send(request);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->read_all().value_or(""), "fine");
}

TEST(RequestCancel, AStopAfterTheRequestLeavesItsPooledConnectionAlone) {
  test::TestServer server;
  server.set("/ok", test::Reply::ok("fine"));
  Client client = direct_client();
  std::stop_source first_stop;
  Request first;
  first.url = server.url("/ok");
  first.stop = first_stop.get_token();
  auto r = client.send(first);
  ASSERT_TRUE(r && r->read_all()) << "the first request must be served";
  ASSERT_EQ(client.idle_connections(), 1u);
  // The first request is over: its stop belongs to no one using the connection now.
  first_stop.request_stop();
  Request second;
  second.url = server.url("/ok");
  auto again = client.send(second);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->read_all().value_or(""), "fine");
  EXPECT_EQ(server.connection_count(), 1u);
}

}  // namespace
}  // namespace kvd::http
