/*
 * Drives send_request through challenge and token exchanges and checks the answer the caller
 * finally sees and how many requests it took. SigningServer checks real tokens against the
 * fixture's account, ScriptedSecurity gives the client an endless supply of tokens, and plain
 * TestServer replies cover the cases where no sign-in may start. The win_auth_sites option decides
 * which hosts may be sent a token, be it the server, a redirect target or a proxy. The agent and
 * the request are given the same options each time.
 */
#include "net/sign_in.h"

#include <gtest/gtest.h>

#include "sspi/scripted_security.h"
#include "sspi/signing_server.h"
#include "support/files.h"
#include "support/gss_acceptor.h"
#include "support/test_server.h"

namespace kvd {
namespace {

using test::Reply;
using test::SigningServer;
using test::TestServer;

class SignIn : public ::testing::Test {
 protected:
  // Declared before the user file, which lives inside it: members are destroyed in reverse order,
  // so the file goes first.
  test::TempDir dir;
  test::NtlmUserFile users{dir / "users", {"TESTDOM:alice:s3cret"}};

  // No value turns sign-in off, while an empty string is a blank list that still admits some
  // hosts. X-Mine is there to show that the caller's headers are repeated on each leg.
  static DownloadOptions with_sites(std::optional<std::string> sites) {
    DownloadOptions o;
    o.win_auth_sites = std::move(sites);
    o.headers = {{"X-Mine", "1"}};
    return o;
  }
  // A failed read yields a marker text, so the comparison fails visibly instead of throwing.
  static std::string body(HttpResponse& r) { return r.read_all().value_or("<read failed>"); }
};

TEST_F(SignIn, ServerSignInOnOneKeptAliveConnection) {
  for (const char* scheme : {"NTLM", "Negotiate"}) {
    SCOPED_TRACE(scheme);
    SigningServer site(scheme, 401, Reply::ok("secret data"));
    const DownloadOptions o = with_sites("127.0.0.1");
    auto agent = make_agent(site.server.url("/f"), o);
    // The range includes both ends: 0 to 3 is four bytes, "secr" out of "secret data", answered
    // with 206.
    auto r = send_request(agent, site.server.url("/f"), o, ByteRange{0, 3});
    ASSERT_TRUE(r) << r.error().key();
    EXPECT_EQ(r->status(), 206);
    EXPECT_EQ(body(*r), "secr");
    EXPECT_EQ(site.user(), "TESTDOM\\alice");
    auto reqs = site.server.requests();
    // The bare request, the first token and the answer to the server's token make three. It is a
    // lower bound because Negotiate may need more legs.
    ASSERT_GE(reqs.size(), 3u);
    for (const auto& q : reqs) {
      // SigningServer keeps one acceptor per connection, so a leg on a new connection would meet
      // an acceptor that knows nothing of the exchange.
      EXPECT_EQ(q.connection, 0u);  // the legs share the connection the pool kept
      EXPECT_EQ(q.header("Range"), "bytes=0-3");
      EXPECT_EQ(q.header("X-Mine"), "1");
    }
    EXPECT_FALSE(reqs[0].has_header("Authorization"));
    EXPECT_TRUE(reqs[1].header("Authorization")->starts_with(std::string(scheme) + " "));
  }
}

TEST_F(SignIn, AnswersThatComeBackUnchanged) {
  struct Row {
    const char* name;
    std::optional<std::string> sites;
    std::vector<Header> headers;
    Reply reply;
  };
  const Reply ntlm = Reply::with_status(401, "the body").header("WWW-Authenticate", "NTLM");
  // Each row rules out sign-in for its own reason, so the first answer is final. A blank list
  // admits only names without a dot, never an address; a caller's own Authorization header wins in
  // any spelling; and a 407 counts only when a proxy is in use.
  const Row rows[] = {
      {"sign-in off", std::nullopt, {}, ntlm},
      {"host not listed", "files.example", {}, ntlm},
      {"blank list and an address", "", {}, ntlm},
      {"only Basic", "127.0.0.1", {}, Reply::with_status(401, "the body").header("WWW-Authenticate", "Basic realm=x")},
      {"own credentials", "127.0.0.1", {{"AUTHORIZATION", "Bearer x"}}, ntlm},
      {"407 without a proxy", "127.0.0.1", {}, Reply::with_status(407, "the body").header("Proxy-Authenticate", "NTLM")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    server.set("/f", row.reply);
    DownloadOptions o = with_sites(row.sites);
    // Replaces the X-Mine header from with_sites, so a row controls the complete list.
    o.headers = row.headers;
    auto agent = make_agent(server.url("/f"), o);
    auto r = send_request(agent, server.url("/f"), o, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(), row.reply.status);
    EXPECT_EQ(body(*r), "the body");  // unread until now
    EXPECT_EQ(server.request_count(), 1u);
  }
}

TEST_F(SignIn, EndlessChallengesEndAfterFourTokenRequests) {
  // Replaces the security provider for as long as this object lives; its destructor restores the
  // default.
  test::ScriptedSecurity endless;
  TestServer server;
  // Each 401 brings a token to answer, so nothing in the exchange itself ends it and the client's
  // own limit has to.
  server.set("/f", Reply::with_status(401, "again").header("WWW-Authenticate", "NTLM c2VydmVy"));
  const DownloadOptions o = with_sites("127.0.0.1");
  auto r = send_request(make_agent(server.url("/f"), o), server.url("/f"), o, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has_key("err.win_login"));
  EXPECT_EQ(server.request_count(), 5u);  // the first GET and four with a token
}

TEST_F(SignIn, ALaterAnswerWithoutATokenIsReturned) {
  test::ScriptedSecurity endless;
  TestServer server;
  // The queued reply is served once, then the fixed one takes over. The first bare challenge
  // starts the sign-in; the second comes after a token was sent and offers nothing to continue
  // with, so it goes to the caller with its body unread.
  server.enqueue("/f", Reply::with_status(401).header("WWW-Authenticate", "Negotiate"));
  server.set("/f", Reply::with_status(401, "no token").header("WWW-Authenticate", "Negotiate"));
  const DownloadOptions o = with_sites("127.0.0.1");
  // The agent is a temporary that ends with this statement, yet the body is read below, so the
  // response has to stay readable without it.
  auto r = send_request(make_agent(server.url("/f"), o), server.url("/f"), o, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 401);
  EXPECT_EQ(body(*r), "no token");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(SignIn, AfterARedirectTheRedirectedHostIsAskedAndMatched) {
  SigningServer site("NTLM", 401, Reply::ok("there"));
  TestServer first;
  // The target is the same machine under another name and port, which makes it a different host
  // for the site list and a different origin for the cookie.
  first.set("/start", Reply::redirect(302, "http://localhost:" + std::to_string(site.server.port()) + "/moved"));
  DownloadOptions o = with_sites("localhost");  // 127.0.0.1 itself is not listed
  o.headers.emplace_back("Cookie", "sid=first-site");
  auto r = send_request(make_agent(first.url("/start"), o), first.url("/start"), o, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(body(*r), "there");
  EXPECT_EQ(first.request_count(), 1u);
  // The sign-in legs go to the redirected host: the first site's cookie stays behind.
  for (const auto& q : site.server.requests()) {
    EXPECT_EQ(q.target, "/moved");
    EXPECT_FALSE(q.has_header("Cookie"));
  }
}

TEST_F(SignIn, PlainProxyDemandingSignIn) {
  // The proxy's own host is matched against the site list here; files.example is not listed, and
  // its requests all land on the proxy.
  SigningServer proxy("NTLM", 407, Reply::ok("via proxy"));
  DownloadOptions o = with_sites("127.0.0.1");
  o.proxy = "http://127.0.0.1:" + std::to_string(proxy.server.port());
  const std::string url = "http://files.example/doc?x=1";
  auto r = send_request(make_agent(url, o), url, o, std::nullopt);
  ASSERT_TRUE(r) << r.error().key();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(body(*r), "via proxy");
  auto reqs = proxy.server.requests();
  ASSERT_GE(reqs.size(), 3u);
  for (const auto& q : reqs) {
    EXPECT_EQ(q.target, url);  // absolute form, every leg
    EXPECT_EQ(q.connection, 0u);
  }
  EXPECT_TRUE(reqs[1].header("Proxy-Authorization")->starts_with("NTLM "));

  // A proxy address with credentials uses Basic, and a 407 to it comes back as it is.
  o.proxy = "http://bob:pw@127.0.0.1:" + std::to_string(proxy.server.port());
  // A new agent is made because the proxy setting changed. SigningServer answers the Basic header
  // with its NTLM offer again, and although the host is listed the client must not switch to
  // integrated sign-in.
  auto basic = send_request(make_agent(url, o), url, o, std::nullopt);
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic->status(), 407);
  EXPECT_EQ(proxy.server.requests().back().header("Proxy-Authorization"), "Basic Ym9iOnB3");
}

}  // namespace
}  // namespace kvd
